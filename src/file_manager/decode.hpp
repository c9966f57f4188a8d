#pragma once
// The file manager decodes file bytes with the shared decoder (also used by the rules loader,
// which sits below the file manager).
#include "support/text_decode.hpp"

namespace qelvok::file_manager {

using support::decode_text;
using support::is_valid_utf8;
using support::TextEncoding;

}  // namespace qelvok::file_manager
