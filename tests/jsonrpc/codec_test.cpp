#include "jsonrpc/codec.hpp"
#include "jsonrpc/json_parse.hpp"
#include "jsonrpc/json_text.hpp"
#include "jsonrpc/numbers.hpp"

#include "test_util.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace qelvok::jsonrpc {
namespace {

using test::ChunkSource;
using test::frame;

TEST(ParseStrictHeader, CasesOfTheDecodersParse) {
  struct Case {
    std::string block;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"Content-Length: 5\r\n\r\n", true},
      {"Content-Length:5\r\n\r\n", true},
      {"Content-Length: +5 \r\n\r\n", true},
      {"Content-Length: 5\r\nContent-Type: application/vscode-jsonrpc; charset=utf-8\r\n\r\n", true},
      {"Content-Type: application/vscode-jsonrpc;charset=utf8\r\nContent-Length: 5\r\n\r\n", true},
      {"Content-Length: 5\r\nContent-Type: a; x=y ; charset=utf-8\r\n\r\n", true},
      {"Content-Length: 5\r\nX-Other: anything\r\n\r\n", true},
      {"content-length: 5\r\n\r\n", false},
      {"CONTENT-LENGTH: 5\r\n\r\n", false},
      {"Content-Length: 5\r\nContent-Type: application/json\r\n\r\n", false},
      {"Content-Length: 5\r\nContent-Type: charset=utf-8\r\n\r\n", false},  // not after the first piece
      {"Content-Length: 5\r\nContent-Type: a; charset=UTF-8\r\n\r\n", false},
      {"Content-Length: 5\r\nContent-Type: a; charset=latin1; charset=utf-8\r\n\r\n", false},
      {"Content-Length: 5\r\nX-A: 1\r\nX-B: 2\r\n\r\n", false},
      {"Content-Length: five\r\n\r\n", false},
      {"Content-Length: -5\r\n\r\n", false},
      {"X-A: 1\r\n\r\n", false},
      {"Content Length: 5\r\n\r\n", false},
      {"Content-Length: 5", false},  // no terminator
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.block);
    auto r = parse_strict_header(c.block);
    EXPECT_EQ(!r.error.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(r.content_length, 5u);
    }
  }
}

TEST(MessageFromJson, TellsMessagesFromOtherJson) {
  struct Case {
    const char* json;
    int kind;  // 0 none, 1 request, 2 notification, 3 response
  };
  const std::vector<Case> cases = {
      {R"({"jsonrpc":"2.0","id":1,"method":"m","params":{}})", 1},
      {R"({"jsonrpc":"2.0","id":"x","method":"m"})", 1},
      {R"({"jsonrpc":"2.0","id":null,"method":"m"})", 1},
      {R"({"jsonrpc":"2.0","method":"m","params":[1]})", 2},
      {R"({"jsonrpc":"2.0","id":3,"result":null})", 3},
      {R"({"jsonrpc":"2.0","id":3,"error":{"code":-1,"message":"no"}})", 3},
      {R"([{"jsonrpc":"2.0","method":"m"}])", 0},
      {R"({"method":"m"})", 0},
      {R"({"jsonrpc":"1.0","method":"m"})", 0},
      {R"({"jsonrpc":"2.0","method":5})", 0},
      // Any number is an id, not only a 64-bit integer.
      {R"({"jsonrpc":"2.0","id":1.5,"method":"m"})", 1},
      {R"({"jsonrpc":"2.0","id":18446744073709551615,"method":"m"})", 1},
      {R"({"jsonrpc":"2.0","id":1e2,"result":null})", 3},
      {R"({"jsonrpc":"2.0","id":true,"method":"m"})", 0},
      {R"({"jsonrpc":"2.0","id":[1],"method":"m"})", 0},
      {R"({"jsonrpc":"2.0","id":{},"method":"m"})", 0},
      {R"({"jsonrpc":"2.0","id":3})", 0},
      {R"({"jsonrpc":"2.0","id":3,"result":1,"error":{"code":1,"message":""}})", 0},
      {R"({"jsonrpc":"2.0","id":3,"error":{"code":"x","message":"no"}})", 0},
      {R"("text")", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto m = message_from_json(boost::json::parse(c.json));
    int kind = 0;
    if (m) {
      if (auto* r = std::get_if<Request>(&*m)) kind = r->is_notification() ? 2 : 1;
      else kind = 3;
    }
    EXPECT_EQ(kind, c.kind);
  }
  auto null_id = message_from_json(boost::json::parse(R"({"jsonrpc":"2.0","id":null,"method":"m","params":null})"));
  ASSERT_TRUE(null_id);
  const auto& r = std::get<Request>(*null_id);
  ASSERT_TRUE(r.id);
  EXPECT_TRUE(r.id->is_null());
  EXPECT_FALSE(r.params);  // params null counts as absent
}

// Decodes every message of `input` until the end or an error.
struct Decoded {
  std::vector<Message> messages;
  std::optional<DecodeError> error;
  int reads_after_error = 0;
};

Decoded decode_all(std::vector<std::string> chunks, int* reads = nullptr) {
  std::deque<ChunkSource::Chunk> cs;
  for (auto& c : chunks) cs.push_back({std::move(c), std::nullopt});
  FrameReader reader(std::make_unique<ChunkSource>(std::move(cs), reads));
  MessageDecoder decoder(reader);
  return test::run([&]() -> boost::asio::awaitable<Decoded> {
    Decoded d;
    for (;;) {
      DecodeResult r = co_await decoder.next();
      if (r.message) {
        d.messages.push_back(std::move(*r.message));
        continue;
      }
      d.error = std::move(r.error);
      break;
    }
    // Nothing more comes after the end or an error.
    DecodeResult again = co_await decoder.next();
    EXPECT_TRUE(again.at_end());
    co_return d;
  }());
}

TEST(MessageDecoder, DecodesFramesInOrderAndSkipsEmptyBodies) {
  std::string input = frame(R"({"jsonrpc":"2.0","id":1,"method":"a","params":{"x":1}})") + frame("") +
                      "Content-Length: 30\r\nContent-Type: application/vscode-jsonrpc; charset=utf-8\r\n\r\n" +
                      R"({"jsonrpc":"2.0","method":"b"})" + frame(R"({"jsonrpc":"2.0","id":7,"result":[1]})");
  std::vector<std::string> bytes;
  for (char c : input) bytes.emplace_back(1, c);
  for (const auto& chunks : {std::vector<std::string>{input}, bytes}) {
    Decoded d = decode_all(chunks);
    EXPECT_FALSE(d.error);
    ASSERT_EQ(d.messages.size(), 3u);
    const auto& a = std::get<Request>(d.messages[0]);
    EXPECT_EQ(a.method, "a");
    EXPECT_EQ(*a.id, RequestId(1));
    EXPECT_EQ(boost::json::serialize(*a.params), R"({"x":1})");
    EXPECT_TRUE(std::get<Request>(d.messages[1]).is_notification());
    const auto& resp = std::get<Response>(d.messages[2]);
    EXPECT_EQ(resp.id, RequestId(7));
  }
}

TEST(MessageDecoder, ErrorsAndTheirAnswers) {
  struct Case {
    std::string input;
    std::string text;
    std::int64_t code;
    bool at_end = false;  // the input ends right after
  };
  const std::vector<Case> cases = {
      {"Content-Length: 2\r\nbad\r\n\r\n{}", "failed to encode response: LSP frame header is malformed", -32700},
      {"Content-Length: 5\r\n\r\nab", "failed to encode response: LSP input ended inside a frame body", -32700, true},
      {"content-length: 2\r\n\r\n{}", "missing required `Content-Length` header", -32700},
      {"Content-Length: 2\r\nContent-Type: text/plain\r\n\r\n{}", "unable to parse content type", -32700},
      {"Content-Length: 2\r\nA: 1\r\nB: 2\r\n\r\n{}", "failed to parse headers: too many headers", -32700},
      {frame("{\"jsonrpc\":"), "", -32700},
      {frame("\"\xFF\""), "request contains invalid UTF8", -32700},
      {frame(R"({"jsonrpc":"2.0"})"), "unable to parse JSON body: not a JSON-RPC 2.0 message", -32600},
      {frame(R"([])"), "unable to parse JSON body: not a JSON-RPC 2.0 message", -32600},
      // A broken number is still an error.
      {frame(R"({"jsonrpc":"2.0","method":"x","params":[1e]})"), "", -32700},
      {frame(R"({"jsonrpc":"2.0","method":"x","params":[-e400]})"), "", -32700},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    int reads = 0;
    // A valid frame follows the bad one: it is never decoded.
    std::string tail = c.at_end ? "" : frame(R"({"jsonrpc":"2.0","method":"late"})");
    Decoded d = decode_all({c.input + tail}, &reads);
    EXPECT_TRUE(d.messages.empty());
    ASSERT_TRUE(d.error);
    if (!c.text.empty()) {
      EXPECT_EQ(d.error->text, c.text);
    }
    EXPECT_EQ(d.error->answer.code, c.code);
    EXPECT_EQ(d.error->answer.message, c.code == -32700 ? "Parse error" : "Invalid request");
  }
}

// A number beyond the range of a double is valid JSON: the message is decoded, holding the
// number as strtod reads it, the messages after it too, and it is written back as null.
TEST(MessageDecoder, NumbersBeyondTheRangeOfADoubleAreDecoded) {
  const std::string input = frame(R"({"jsonrpc":"2.0","id":77,"method":"completionItem/resolve",)"
                                  R"("params":{"label":"x","x":[1e400],"y":{"z":[-2e400,1e-400]}}})") +
                            frame(R"({"jsonrpc":"2.0","id":78,"method":"b","params":[1E+9999999999]})");
  Decoded d = decode_all({input});
  EXPECT_FALSE(d.error) << d.error->text;
  ASSERT_EQ(d.messages.size(), 2u);
  const auto& first = std::get<Request>(d.messages[0]);
  EXPECT_EQ(*first.id, RequestId(77));
  const auto& params = *first.params;
  EXPECT_EQ(params.at("x").at(0).as_double(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(params.at("y").at("z").at(0).as_double(), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(encode_params(params), R"({"label":"x","x":[null],"y":{"z":[null,0E0]}})");
  EXPECT_EQ(encode_response(*first.id, params),
            R"({"jsonrpc":"2.0","result":{"label":"x","x":[null],"y":{"z":[null,0E0]}},"id":77})");
  const auto& second = std::get<Request>(d.messages[1]);
  EXPECT_EQ(second.params->at(0).as_double(), std::numeric_limits<double>::infinity());
}

// A number id not written as a plain 64-bit integer is a request like any other: its answer carries
// the id as the editor spelt it (an infinity and an exponent beyond the int range included, which
// have no JSON form of their own), and a cancel that spells the same number names it.
TEST(MessageDecoder, NumberIdsThatAreNotIntegersAreEchoedAsSpelt) {
  const std::vector<std::string> ids = {"1e2",   "1.5",         "0.0",         "-0.0",   "-0",
                                        "9223372036854775808",  "18446744073709551616", "1e400",
                                        "-1E+400", "2.50E-3", "1e999999999", "-0e99999999999",
                                        "1.00000000000000000001"};
  for (const bool capped : {false, true}) {
    SCOPED_TRACE(capped ? "with an exponent capped before the id" : "alone");
    // An exponent beyond the int range before the id makes the whole text be read again with it
    // capped; the id's text is still the message's own.
    const std::string before = capped ? "[1e9,2e99999999999]" : "[1e9]";
    std::string input;
    for (const auto& id : ids) {
      // The member "id" nested elsewhere, a number before it at the top, and objects before the
      // params' own "id", leave the id's text alone.
      input += frame(R"({"jsonrpc":"2.0","x":7,"params":{"id":3,"a":)" + before + R"(},"id":)" + id +
                     R"(,"method":"m"})");
      input += frame(R"({"jsonrpc":"2.0","method":"$/cancelRequest","params":{"x":{},"o":{"id":4},"a":)" + before + R"(,"id":)" + id +
                     R"(,"b":{"id":5}},"x":{"id":6}})");
    }
    input += frame(R"({"jsonrpc":"2.0","id":12,"method":"after"})");
    Decoded d = decode_all({input});
    EXPECT_FALSE(d.error) << d.error->text;
    ASSERT_EQ(d.messages.size(), 2 * ids.size() + 1);
    for (std::size_t i = 0; i < ids.size(); ++i) {
      SCOPED_TRACE(ids[i]);
      const auto& request = std::get<Request>(d.messages[2 * i]);
      ASSERT_TRUE(request.id);
      ASSERT_NE(request.id->as_other_number(), nullptr);
      EXPECT_EQ(encode_response(*request.id, boost::json::value(nullptr)),
                R"({"jsonrpc":"2.0","result":null,"id":)" + ids[i] + "}");
      // The cancel's params hold the same id, spelt as the message spelt it.
      const auto& cancel = std::get<Request>(d.messages[2 * i + 1]);
      EXPECT_EQ(cancel.params_id_text, ids[i]);
      const auto named = RequestId::from_json(cancel.params->at("id"), cancel.params_id_text);
      ASSERT_TRUE(named);
      EXPECT_EQ(*named, *request.id);
      EXPECT_EQ(named->hash(), request.id->hash());
    }
    EXPECT_EQ(*std::get<Request>(d.messages.back()).id, RequestId(12));
  }
}

// Number ids compare by their exact value: spellings of one number are one id (an integer id
// included), two different numbers are two ids however close; an id read without its text
// compares by the value it was read as.
TEST(RequestIds, NumbersCompareByTheirExactValue) {
  boost::system::error_code ec;
  const auto id = [&](std::string_view text) {
    const auto value = parse_json(text, ec);
    EXPECT_FALSE(ec) << text;
    return *RequestId::from_json(value, text);
  };
  const std::vector<std::vector<RequestId>> same = {
      {RequestId(100), id("100"), id("1e2"), id("100.0"), id("1E+2"), id("0.001e5")},
      {RequestId(0), id("0"), id("-0"), id("0.0"), id("-0.0e-7"), id("0e999999999")},
      {RequestId(-15), id("-15"), id("-1.5e1"), id("-150e-1")},
      {id("9223372036854775808"), id("9.223372036854775808e18")},
      {id("1e999999999"), id("10e999999998"), id("0.1e1000000000")},
      {id("1.5"), id("15e-1"), *RequestId::from_json(parse_json("1.5", ec))},
  };
  for (std::size_t i = 0; i < same.size(); ++i) {
    for (const auto& a : same[i]) {
      for (const auto& b : same[i]) {
        EXPECT_EQ(a, b) << a.json_text() << " " << b.json_text();
        EXPECT_EQ(a.hash(), b.hash()) << a.json_text() << " " << b.json_text();
      }
      for (std::size_t j = 0; j < same.size(); ++j) {
        if (j != i) {
          EXPECT_NE(a, same[j].front()) << a.json_text() << " " << same[j].front().json_text();
        }
      }
    }
  }
  const std::vector<std::pair<std::string, std::string>> different = {
      {"9223372036854775808", "9223372036854775809"},
      {"18446744073709551616", "18446744073709551617"},
      {"1e400", "1e500"},
      {"1e999999999", "1e999999998"},
      {"-1e400", "1e400"},
      {"1.00000000000000000001", "1.00000000000000000002"},
      {"1e-400", "0"},
  };
  for (const auto& [a, b] : different) EXPECT_NE(id(a), id(b)) << a << " " << b;
  EXPECT_NE(id("1"), RequestId("1"));
  EXPECT_NE(id("0"), RequestId());
  // A plain integer stays an integer id; any other spelling keeps its text.
  EXPECT_NE(id("7").as_number(), nullptr);
  EXPECT_EQ(id("-0").json_text(), "-0");
  EXPECT_EQ(id("100.0").json_text(), "100.0");
}

// The exact value of a number text: sign, significant digits and the power of ten, whatever the
// spelling; linear in the text however large the exponent.
TEST(ExactNumberKey, OneTextPerNumber) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"100", "1e2"},
      {"100.0", "1e2"},
      {"1E+2", "1e2"},
      {"123000e-3", "123"},
      {"0.00120", "12e-4"},
      {"-1.5", "-15e-1"},
      {"-0.0250", "-25e-3"},
      {"0", "0"},
      {"-0", "0"},
      {"-0.000e-99999999999999999999", "0"},
      {"9223372036854775808", "9223372036854775808"},
      {"1e999999999", "1e999999999"},
      {"10e999999999", "1e1000000000"},
      {"1e0000000000000000000000000001", "1e1"},
      {"0.1e-99999999999999999999999", "1e-100000000000000000000000"},
      {"12.5e-99999999999999999999999", "125e-100000000000000000000000"},
      {"1000e-99999999999999999999999", "1e-99999999999999999999996"},
      {"1e-3", "1e-3"},
      {"1000e-3", "1"},
  };
  for (const auto& [text, key] : cases) EXPECT_EQ(detail::exact_number_key(text), key) << text;
  for (const char* bad : {"", "-", "01", "-01", "1.", ".5", "1e", "1e+", "+1", "1 ", " 1", "0x10", "inf", "1.5.2", "--1"})
    EXPECT_EQ(detail::exact_number_key(bad), std::nullopt) << bad;
  // An exponent of a million digits costs one pass.
  const std::string huge = "1e" + std::string(1000000, '9');
  EXPECT_EQ(detail::exact_number_key(huge), huge);
  EXPECT_EQ(detail::exact_number_key("1.5e" + std::string(1000000, '9'))->size(), huge.size() + 1);
}

// Out of range, a number reads as strtod reads it: an infinity of its sign when too large, a
// zero of its sign below the smallest denormal; the largest finite and the denormals stay.
TEST(ParseJson, NumbersBeyondTheRangeReadAsStrtodReadsThem) {
  const double inf = std::numeric_limits<double>::infinity();
  const double max = std::numeric_limits<double>::max();
  const double denorm_min = std::numeric_limits<double>::denorm_min();
  struct Case {
    std::string text;
    double expected;
  };
  const std::vector<Case> cases = {
      {"1e400", inf},
      {"-1e400", -inf},
      {"1e-400", 0.0},
      {"-1e-400", -0.0},
      {"1e308", 1e308},
      {"-1e308", -1e308},
      {"1.7976931348623158e308", max},  // rounds down to the largest double
      {"1.7976931348623159e308", inf},  // past the halfway point to the next power
      {"2.4703282292062328e-324", denorm_min},  // just above half the smallest denormal
      {"2.47e-324", 0.0},
      {"1e-320", 1e-320},
      {"0.0000000001e400", inf},
      {"100000e-400", 0.0},
      {"1" + std::string(400, '0'), inf},  // an integer beyond every double
      {"-1" + std::string(400, '0') + ".5", -inf},
      // Exponents beyond the int range, which Boost.JSON alone refuses.
      {"1e9999999999", inf},
      {"-2.5E+99999999999999999999", -inf},
      {"1e-9999999999", 0.0},
      {"-1e-9999999999", -0.0},
      {"0e9999999999", 0.0},
      {"0." + std::string(500, '0') + "1e9999999999", inf},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    boost::system::error_code ec;
    for (const auto& text : {c.text, "[" + c.text + "]", R"({"a":")" + c.text + R"(","b":)" + c.text + "}"}) {
      const auto v = parse_json(text, ec);
      ASSERT_FALSE(ec) << ec.message();
      const auto& number = v.is_array() ? v.as_array()[0] : v.is_object() ? v.at("b") : v;
      ASSERT_TRUE(number.is_double());
      EXPECT_EQ(number.get_double(), c.expected);
      EXPECT_EQ(std::signbit(number.get_double()), std::signbit(c.expected));
      // A string that reads like the number is left as it is.
      if (v.is_object()) {
        EXPECT_EQ(v.at("a").as_string(), c.text);
      }
    }
  }
  // Only the exponents that are too large change; the strings next to them, escapes included, stay.
  boost::system::error_code ec;
  const auto mixed = parse_json(R"(["q\"1e9999999999\\",1.5e3,2e-9999999999,"e99999999999"])", ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(mixed.as_array()[0].as_string(), "q\"1e9999999999\\");
  EXPECT_EQ(mixed.as_array()[1].as_double(), 1500.0);
  EXPECT_EQ(mixed.as_array()[2].as_double(), 0.0);
  EXPECT_EQ(mixed.as_array()[3].as_string(), "e99999999999");
  // A broken text with a large exponent is still refused.
  for (const char* bad : {"[1e9999999999", "[1e9999999999,]", "1e9999999999 2", "[01e9999999999]"}) {
    EXPECT_TRUE(parse_json(bad, ec).is_null()) << bad;
    EXPECT_TRUE(ec) << bad;
    ec.clear();
  }
}

// Numbers with a fraction or an exponent are read as the double nearest to their text, and
// written back in their shortest round-trip form; integers stay integers.
TEST(ParseJson, NumbersAreCorrectlyRounded) {
  struct Case {
    const char* text;
    double expected;
  };
  const Case cases[] = {
      {"2.1e301", 2.1e301},
      {"0.1", 0.1},
      {"5e-324", 5e-324},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"9007199254740993.0", 9007199254740992.0},  // halfway: rounds to the even neighbour
      {"9007199254740995e0", 9007199254740996.0},
      {"-2.2250738585072011e-308", -2.2250738585072011e-308},
      {"1e-400", 0.0},
      {"0.30000000000000004", 0.30000000000000004},
      {"123456789012345678901234567890", 123456789012345678901234567890.0},  // beyond 64 bits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    boost::system::error_code ec;
    // Inside an array and at the top level.
    const auto v = parse_json(std::string("[") + c.text + "]", ec);
    ASSERT_FALSE(ec) << ec.message();
    ASSERT_TRUE(v.as_array()[0].is_double());
    EXPECT_EQ(v.as_array()[0].get_double(), c.expected);
    const auto top = parse_json(c.text, ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(top.as_double(), c.expected);
    // The written text reads back as the same double.
    const auto again = parse_json(boost::json::serialize(top), ec);
    EXPECT_EQ(again.as_double(), c.expected) << boost::json::serialize(top);
  }
  boost::system::error_code ec;
  EXPECT_EQ(boost::json::serialize(parse_json("2.1e301", ec)), "2.1E301");
  const auto integers = parse_json("[9007199254740993,-9223372036854775808,18446744073709551615]", ec);
  ASSERT_FALSE(ec);
  EXPECT_EQ(integers.as_array()[0].as_int64(), 9007199254740993);
  EXPECT_EQ(integers.as_array()[1].as_int64(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(integers.as_array()[2].as_uint64(), std::numeric_limits<std::uint64_t>::max());
  for (const char* bad : {"1 2", "[1", "", "01", "1.", "{\"a\":1,}"}) {
    EXPECT_TRUE(parse_json(bad, ec).is_null()) << bad;
    EXPECT_TRUE(ec) << bad;
    ec.clear();
  }
}

// The decode buffer grows with the bytes that arrive, not with the length a header announces.
TEST(MessageDecoder, BufferGrowsWithTheBytesReceived) {
  {
    FrameReader reader(std::make_unique<ChunkSource>(std::vector<std::string>{"Content-Length: 67108864\r\n\r\n{"}));
    MessageDecoder decoder(reader);
    DecodeResult r = test::run(decoder.next());
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->answer.code, -32700);
    EXPECT_LT(decoder.buffer_capacity(), 64u * 1024u);
  }
  // A large frame arriving in pieces is still decoded whole.
  const std::string big = R"({"jsonrpc":"2.0","method":"m","params":")" + std::string(300'000, 'x') + "\"}";
  const std::string input = frame(big);
  std::vector<std::string> chunks;
  for (std::size_t i = 0; i < input.size(); i += 7'001) chunks.push_back(input.substr(i, 7'001));
  Decoded d = decode_all(chunks);
  EXPECT_FALSE(d.error);
  ASSERT_EQ(d.messages.size(), 1u);
  EXPECT_EQ(std::get<Request>(d.messages[0]).params->as_string().size(), 300'000u);
}

TEST(Encode, FramesAndMessagesAsWritten) {
  EXPECT_EQ(encode_frame("{}"), "Content-Length: 2\r\n\r\n{}");
  EXPECT_EQ(encode_response(RequestId(), parse_error()),
            R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"Parse error"},"id":null})");
  EXPECT_EQ(encode_response(RequestId("a"), boost::json::value(nullptr)),
            R"({"jsonrpc":"2.0","result":null,"id":"a"})");
  EXPECT_EQ(encode_request(RequestId(0), "workspace/semanticTokens/refresh", std::nullopt),
            R"({"jsonrpc":"2.0","method":"workspace/semanticTokens/refresh","id":0})");
  EXPECT_EQ(encode_notification("loadingBar", boost::json::value{{"on", true}}),
            R"({"jsonrpc":"2.0","method":"loadingBar","params":{"on":true}})");
  // JSON has no infinity or NaN: such numbers are written as null, at any depth.
  const double inf = std::numeric_limits<double>::infinity();
  const boost::json::value odd{{"a", inf}, {"b", boost::json::array{1.5, -inf, std::nan("")}}};
  EXPECT_EQ(encode_notification("n", odd),
            R"({"jsonrpc":"2.0","method":"n","params":{"a":null,"b":[1.5E0,null,null]}})");
  EXPECT_EQ(encode_request(RequestId(1), "r", odd),
            R"({"jsonrpc":"2.0","method":"r","params":{"a":null,"b":[1.5E0,null,null]},"id":1})");
  EXPECT_EQ(encode_response(RequestId(2), boost::json::value(-inf)), R"({"jsonrpc":"2.0","result":null,"id":2})");
  // A result written as JSON text beforehand goes out unchanged, in the same envelope.
  EXPECT_EQ(encode_response(RequestId("b"), EncodedResult{R"([{"a":1},[]])"}),
            R"({"jsonrpc":"2.0","result":[{"a":1},[]],"id":"b"})");
  // Parameters written beforehand give the same bytes; no parameters, no member.
  EXPECT_EQ(encode_notification_text("n", encode_params(odd)), encode_notification("n", odd));
  EXPECT_EQ(encode_notification("a\"b", std::nullopt), R"({"jsonrpc":"2.0","method":"a\"b"})");
  // A result written beforehand as JSON text goes in as it is: the same bytes as its value.
  const boost::json::value result{{"resultId", "4"}, {"data", boost::json::array{0, 1, 2}}};
  EXPECT_EQ(encode_response(RequestId("x"), EncodedResult{encode_params(result)}),
            encode_response(RequestId("x"), result));
  // The response's frame, written in one buffer, is the frame of its text.
  for (const auto& [id, answer] : std::vector<std::pair<RequestId, RequestResult>>{
           {RequestId(), parse_error()},
           {RequestId(2), boost::json::value(-inf)},
           {RequestId("b"), EncodedResult{'"' + std::string(70'000, 'x') + '"'}},
           {RequestId(7), result}}) {
    EXPECT_EQ(encode_response_frame(id, answer), encode_frame(encode_response(id, answer)));
  }
}

TEST(JsonText, WrittenAsTheSerializerWrites) {
  // Every byte value, alone and between plain text; escapes next to each other; UTF-8 and bytes
  // that are not UTF-8 pass through.
  std::vector<std::string> texts = {"", "plain", "\"\\\b\t\n\f\r", "d\xC3\xA9j\xC3\xA0 \xE2\x82\xAC", "\xFF\xC3", "a/b\x7F"};
  for (int c = 0; c < 256; ++c) {
    texts.push_back(std::string(1, static_cast<char>(c)));
    texts.push_back("x" + std::string(1, static_cast<char>(c)) + "y");
  }
  for (const auto& text : texts) {
    std::string written = "<";
    append_json_string(written, text);
    EXPECT_EQ(written, "<" + boost::json::serialize(boost::json::string_view(text))) << text;
  }
  for (const std::uint64_t n : {std::uint64_t{0}, std::uint64_t{7}, std::uint64_t{65535}, std::uint64_t{4294967295u},
                                std::numeric_limits<std::uint64_t>::max()}) {
    std::string written;
    append_json_number(written, n);
    EXPECT_EQ(written, boost::json::serialize(boost::json::value(n)));
  }
}

}  // namespace
}  // namespace qelvok::jsonrpc
