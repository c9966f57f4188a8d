#pragma once
// The JSON-RPC layer: frame reader and writer, message codec, router, service and client.
#include "jsonrpc/client.hpp"
#include "jsonrpc/codec.hpp"
#include "jsonrpc/frame_reader.hpp"
#include "jsonrpc/frame_writer.hpp"
#include "jsonrpc/message.hpp"
#include "jsonrpc/router.hpp"
#include "jsonrpc/service.hpp"
#include "jsonrpc/stdio.hpp"
