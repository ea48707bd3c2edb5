#include "network/http/http_codec.h"

#include <gtest/gtest.h>

#include "network/http/codec_test_util.h"
#include "base/compress.h"

using namespace lumiqo;
using codec_test::gz;
using codec_test::Outcome;
using codec_test::runWhole;

namespace {

struct DecodeCase {
  const char* name;
  std::string input;
  std::vector<std::string> messages;
  std::string error = "";
  std::size_t leftover = 0;
};

void expectCases(const std::vector<DecodeCase>& cases, const std::function<std::unique_ptr<Codec>()>& make,
                 bool end = false) {
  for (const auto& c : cases) {
    auto codec = make();
    Outcome got = runWhole(*codec, c.input, end);
    EXPECT_EQ(got, (Outcome{c.messages, c.error, c.leftover})) << c.name;
  }
}

std::unique_ptr<Codec> requestCodec() { return std::make_unique<HttpRequestCodec>(); }

}  // namespace

TEST(HttpRequestDecode, StartLinesAndHeaders) {
  std::vector<DecodeCase> cases = {
      {"no headers, no body", "GET / HTTP/1.1\r\n\r\n", {"GET / HTTP/1.1\nbody(0)= wire=18"}},
      {"empty lines before the request line are skipped",
       "\r\n\r\n\nGET /a HTTP/1.0\r\n\r\n",
       {"GET /a HTTP/1.0\nbody(0)= wire=19"}},
      {"header values: one blank dropped, the rest kept",
       "GET / HTTP/1.1\r\nA:x\r\nB:  y\r\nC:\r\nD: z \r\n\r\n",
       {"GET / HTTP/1.1\nA: x\nB:  y\nC: \nD: z \nbody(0)= wire=41"}},
      {"repeated names keep every value in order",
       "GET / HTTP/1.1\r\nX: 1\r\nY: 2\r\nX: 3\r\n\r\n",
       {"GET / HTTP/1.1\nX: 1\nX: 3\nY: 2\nbody(0)= wire=36"}},
      {"bare LF line ends", "GET / HTTP/1.1\nHost: a\n\n", {"GET / HTTP/1.1\nHost: a\nbody(0)= wire=24"}},
      {"bytes become characters of the same code",
       "GET /\xe9 HTTP/1.1\r\nX: \xff\r\n\r\n",
       {"GET /\xc3\xa9 HTTP/1.1\nX: \xc3\xbf\nbody(0)= wire=25"}},
      {"unknown method", "FOO / HTTP/1.1\r\n\r\n", {}, "ParseException: No enum constant HttpMethod.FOO"},
      {"two-part request line fails at once", "GET /\r\n", {}, "ParseException: Invalid request line: GET /"},
      {"version must be HTTP/x.y",
       "GET / HTTP/1.1 x\r\n\r\n",
       {},
       "ParseException: Invalid request line: GET / HTTP/1.1 x"},
      {"empty target", "GET  HTTP/1.1\r\n\r\n", {}, "ParseException: Invalid request line: GET  HTTP/1.1"},
      {"header line without colon",
       "GET / HTTP/1.1\r\nnocolon\r\n\r\n",
       {},
       "ParseException: Invalid header line: nocolon"},
      {"white space before the colon",
       "GET / HTTP/1.1\r\nHost : a\r\n\r\n",
       {},
       "ParseException: Invalid header name: Host : a"},
      {"folded continuation line",
       "GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n",
       {},
       "ParseException: Invalid header line:  c"},
      {"empty header name", "GET / HTTP/1.1\r\n: v\r\n\r\n", {}, "ParseException: Invalid header name: : v"},
      {"CR inside a line",
       "GET / HTTP/1.1\r\nA: b\rc\r\n\r\n",
       {},
       "ParseException: Invalid line (CR without LF): A: b\rc"},
      {"NUL in a value",
       std::string("GET / HTTP/1.1\r\nA: b\0c\r\n\r\n", 26),
       {},
       "ParseException: Invalid header line (control character): A: b\\x00c"},
      {"control character in a name",
       "GET / HTTP/1.1\r\nA\x01: b\r\n\r\n",
       {},
       "ParseException: Invalid header line (control character): A\\x01: b"},
      {"DEL in a value",
       "GET / HTTP/1.1\r\nA: \x7f\r\n\r\n",
       {},
       "ParseException: Invalid header line (control character): A: \\x7f"},
      {"a tab in a value is fine", "GET / HTTP/1.1\r\nA: b\tc\r\n\r\n", {"GET / HTTP/1.1\nA: b\tc\nbody(0)= wire=26"}},
      {"NUL in the target",
       std::string("GET http://a\0b/ HTTP/1.1\r\n\r\n", 28),
       {},
       "ParseException: Invalid start line (control character): GET http://a\\x00b/ HTTP/1.1"},
      {"control character in the target",
       "GET /a\x1b HTTP/1.1\r\n\r\n",
       {},
       "ParseException: Invalid start line (control character): GET /a\\x1b HTTP/1.1"},
      {"DEL in the method",
       "G\x7fT / HTTP/1.1\r\n\r\n",
       {},
       "ParseException: Invalid start line (control character): G\\x7fT / HTTP/1.1"},
      {"a tab in the target",
       "GET /a\tb HTTP/1.1\r\n\r\n",
       {},
       "ParseException: Invalid request line: GET /a\tb HTTP/1.1"},
      {"two Host fields",
       "GET / HTTP/1.1\r\nHost: a.test\r\nHost: b.test\r\n\r\n",
       {},
       "ParseException: Invalid request: more than one Host field"},
      {"a scheme later in the path is only a path",
       "GET /x?u=http://b.test/ HTTP/1.1\r\nHost: a.test\r\n\r\n",
       {"GET /x?u=http://b.test/ HTTP/1.1\nHost: a.test\nbody(0)= wire=50"}},
  };
  expectCases(cases, requestCodec);
}

TEST(HttpRequestDecode, BodyFraming) {
  const std::string next = "GET /next HTTP/1.1\r\n\r\n";
  const std::string nextMsg = "GET /next HTTP/1.1\nbody(0)= wire=22";
  std::vector<DecodeCase> cases = {
      {"fixed body never swallows the next request",
       "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello" + next,
       {"POST / HTTP/1.1\nContent-Length: 5\nbody(5)=hello wire=43", nextMsg}},
      {"repeated equal lengths",
       "POST / HTTP/1.1\r\nContent-Length: 2, 2\r\nContent-Length: 2\r\n\r\nok",
       {"POST / HTTP/1.1\nContent-Length: 2, 2\nContent-Length: 2\nbody(2)=ok wire=62"}},
      {"negative length",
       "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
       {},
       "ParseException: Invalid Content-Length: -1"},
      {"non-numeric length",
       "POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n",
       {},
       "ParseException: Invalid Content-Length: 1x"},
      {"signed length",
       "POST / HTTP/1.1\r\nContent-Length: +1\r\n\r\nx",
       {},
       "ParseException: Invalid Content-Length: +1"},
      {"differing lengths",
       "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
       {},
       "ParseException: Conflicting Content-Length values"},
      {"chunked, extensions ignored, trailers consumed",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5;a=b\r\nhello\r\n6 ; c\r\n world\r\n0\r\nT: 1\r\n\r\n" +
           next,
       {"POST / HTTP/1.1\nTransfer-Encoding: chunked\nbody(11)=hello world wire=87", nextMsg}},
      {"chunked wins over Content-Length",
       "POST / HTTP/1.1\r\nContent-Length: 100\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n" + next,
       {"POST / HTTP/1.1\nContent-Length: 100\nTransfer-Encoding: chunked\nbody(3)=abc wire=81", nextMsg}},
      {"gzip transfer coding is undone after de-chunking",
       [] {
         std::string z = gz("zipped");
         char size[16];
         std::snprintf(size, sizeof size, "%zx", z.size());
         return "POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n" + std::string(size) + "\r\n" + z +
                "\r\n0\r\n\r\n";
       }(),
       {"POST / HTTP/1.1\nTransfer-Encoding: gzip, chunked\nbody(6)=zipped wire=90"}},
      {"a request whose codings do not end with chunked",
       "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n",
       {},
       "ParseException: Transfer-Encoding of a request must end with chunked"},
      {"chunked not last",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n\r\n",
       {},
       "ParseException: Transfer-Encoding: chunked must be the last coding"},
      {"unknown transfer coding",
       "POST / HTTP/1.1\r\nTransfer-Encoding: br, chunked\r\n\r\n",
       {},
       "ParseException: Unsupported transfer coding: br"},
      {"gzip transfer coding that does not decode",
       "POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       {},
       "ParseException: Transfer-Encoding gzip does not decode: incorrect header check"},
      {"negative chunk size",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n-1\r\n",
       {},
       "ParseException: Invalid hexadecimal value -1"},
      {"chunk size with 17 digits",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\n",
       {},
       "ParseException: Invalid chunk size: 10000000000000000"},
      {"chunk size reaching the sign bit",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n8000000000000000\r\n",
       {},
       "ParseException: Invalid chunk size: 8000000000000000"},
      {"empty chunk size line",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n\r\n",
       {},
       "ParseException: Invalid chunked encoding line: "},
      {"chunk data not followed by its line end",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcd\r\n0\r\n\r\n",
       {},
       "ParseException: Invalid chunked encoding: chunk data not followed by CRLF"},
      {"trailer line without colon",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nbad\r\n\r\n",
       {},
       "ParseException: Invalid header line: bad"},
  };
  expectCases(cases, requestCodec);
}

TEST(HttpRequestDecode, ARequestFramedTwiceIsTheLastOfItsConnection) {
  // Transfer-Encoding wins over a Content-Length beside it; such a request also ends its
  // connection, so nothing after it is read with a framing another hop may see differently.
  struct Case {
    const char* name;
    std::string head;
    bool last;
  };
  const std::vector<Case> cases = {
      {"both", "POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", true},
      {"chunked only", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", false},
      {"length only", "POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", false},
  };
  for (const auto& c : cases) {
    HttpRequestCodec codec;
    ByteBuf buffer;
    std::string wire = c.head;
    if (c.head.find("chunked") != std::string::npos) wire += "0\r\n\r\n";
    buffer.add(asBytes(wire));
    DecoderResult r = codec.decode(buffer);
    ASSERT_TRUE(r.isDone) << c.name;
    EXPECT_EQ(std::static_pointer_cast<HttpRequest>(r.message)->lastOnConnection, c.last) << c.name;
  }
}

TEST(HttpRequestDecode, HugeChunkSizeIsNotAnErrorOfItsOwn) {
  HttpRequestCodec codec;
  std::string head = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n7fffffffffffffff\r\n";
  Outcome waiting = runWhole(codec, head + std::string(1000, 'a'));
  EXPECT_EQ(waiting, (Outcome{{}, "", head.size() + 1000}));
  EXPECT_TRUE(codec.inMessage());
}

TEST(HttpRequestDecode, BodyLimitCountsTheWholeBody) {
  const std::string head = "POST / HTTP/1.1\r\nContent-Length: ";
  const std::size_t limit = kMaxBodyLength;
  struct Case {
    const char* name;
    std::string input;
    bool done;
    std::string error;
  };
  auto fixed = [&](std::size_t length, std::size_t present) {
    return head + std::to_string(length) + "\r\n\r\n" + std::string(present, 'x');
  };
  auto chunked = [&](std::vector<std::size_t> sizes) {
    std::string s = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (auto n : sizes) {
      char line[32];
      std::snprintf(line, sizeof line, "%zx\r\n", n);
      s += line + std::string(n, 'y') + "\r\n";
    }
    return s + "0\r\n\r\n";
  };
  const std::string tooLarge = "ParserException: ParserException{message: Body length exceeds 4096000 source: null}";
  std::vector<Case> cases = {
      {"exactly the limit", fixed(limit, limit), true, ""},
      {"one byte over, all present", fixed(limit + 1, limit + 1), false, tooLarge},
      {"over the limit but not past it yet", fixed(limit + 1, limit), false, ""},
      {"chunked at the limit", chunked({limit - 10, 10}), true, ""},
      {"chunked one byte over", chunked({limit - 10, 11}), false, tooLarge},
  };
  for (const auto& c : cases) {
    HttpRequestCodec codec;
    Outcome got = runWhole(codec, c.input);
    EXPECT_EQ(got.messages.size(), c.done ? 1u : 0u) << c.name;
    EXPECT_EQ(got.error, c.error) << c.name;
  }
  // The failure does not depend on where the reads were cut.
  for (std::size_t cut : {std::size_t{100}, limit / 2, limit + 40}) {
    HttpRequestCodec codec;
    EXPECT_EQ(codec_test::run(codec, fixed(limit + 1, limit + 1), {cut}).error, tooLarge) << cut;
  }
}

TEST(HttpRequestDecode, StartLineAndHeaderBlockLimits) {
  // A line may take 102400 bytes with its line end; the header block likewise.
  auto requestLine = [](std::size_t lineBytes) {
    std::string prefix = "GET /";
    std::string suffix = " HTTP/1.1\r\n";
    return prefix + std::string(lineBytes - prefix.size() - suffix.size(), 'a') + suffix + "\r\n";
  };
  auto headerBlock = [](std::size_t blockBytes) {
    std::string line = "X: " + std::string(blockBytes - 2 - 5, 'b') + "\r\n";
    return "GET / HTTP/1.1\r\n" + line + "\r\n";
  };
  struct Case {
    const char* name;
    std::string input;
    std::string error;
  };
  // Header lines are counted, whatever their names: a block of many short lines is refused too.
  auto manyLines = [](std::size_t lines) {
    std::string block = "GET / HTTP/1.1\r\n";
    for (std::size_t i = 0; i < lines; ++i) block += "X" + std::to_string(i % 7 == 0 ? 0 : i) + ": v\r\n";
    return block + "\r\n";
  };
  std::vector<Case> cases = {
      {"longest start line", requestLine(kMaxInitialLineLength), ""},
      {"start line one byte too long", requestLine(kMaxInitialLineLength + 1),
       "HeadTooLargeException: request line too long"},
      {"no line end at all", std::string(kMaxInitialLineLength, 'G'), "HeadTooLargeException: request line too long"},
      {"longest header block", headerBlock(kMaxHeaderBlockLength), ""},
      {"header block one byte too long", headerBlock(kMaxHeaderBlockLength + 1),
       "HeadTooLargeException: header too long"},
      {"most header lines", manyLines(kMaxHeaderLines), ""},
      {"one header line too many", manyLines(kMaxHeaderLines + 1), "HeadTooLargeException: too many header lines"},
  };
  for (const auto& c : cases) {
    for (std::vector<std::size_t> cuts : {std::vector<std::size_t>{}, {7}, {5000, 102399, 102401}}) {
      std::erase_if(cuts, [&](std::size_t cut) { return cut >= c.input.size(); });
      HttpRequestCodec codec;
      Outcome got = codec_test::run(codec, c.input, cuts);
      EXPECT_EQ(got.error, c.error) << c.name;
      EXPECT_EQ(got.messages.size(), c.error.empty() ? 1u : 0u) << c.name;
    }
  }
  // Below the limit an incomplete line is waited for.
  HttpRequestCodec codec;
  EXPECT_EQ(runWhole(codec, std::string(kMaxInitialLineLength - 1, 'G')).error, "");
}

TEST(HttpRequestDecode, ReadyForANewMessageAfterAFailure) {
  HttpRequestCodec codec;
  ByteBuf buffer(asBytes("POST / HTTP/1.1\r\nContent-Length: 3\r\nbroken\r\n\r\n"));
  EXPECT_THROW(codec.decode(buffer), ParseException);
  EXPECT_FALSE(codec.inMessage());
  buffer.clear();  // what the pipeline does after a failure
  buffer.add(asBytes("GET /again HTTP/1.1\r\n\r\n"));
  DecoderResult r = codec.decode(buffer);
  ASSERT_TRUE(r.isDone);
  EXPECT_EQ(static_cast<HttpRequest&>(*r.message).uri(), "/again");
}

TEST(HttpRequestDecode, IncompleteMessageStaysInTheBuffer) {
  HttpRequestCodec codec;
  ByteBuf buffer(asBytes("POST / HTTP/1.1\r\nContent-Length: 4\r\n\r\nab"));
  EXPECT_FALSE(codec.decode(buffer).isDone);
  EXPECT_EQ(buffer.readerIndex(), 0u);
  EXPECT_TRUE(codec.inMessage());
  buffer.add(asBytes("cdGET"));
  DecoderResult r = codec.decode(buffer);
  ASSERT_TRUE(r.isDone);
  EXPECT_EQ(r.wireSize, 42u);
  EXPECT_EQ(toString(buffer.readable()), "GET");
}

// ---- responses ----

namespace {

std::function<std::unique_ptr<Codec>()> responseCodec(std::vector<HttpMethod> methods = {}) {
  return [methods] {
    auto c = std::make_unique<HttpResponseCodec>();
    for (auto m : methods) c->expectResponse(m);
    return std::unique_ptr<Codec>(std::move(c));
  };
}

}  // namespace

TEST(HttpResponseDecode, StatusLines) {
  std::vector<DecodeCase> cases = {
      {"reason phrase keeps its blanks",
       "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n",
       {"HTTP/1.1 404 [Not Found]\nContent-Length: 0\nbody(0)= wire=45"}},
      {"no reason phrase",
       "HTTP/1.1 200\r\nContent-Length: 0\r\n\r\n",
       {"HTTP/1.1 200 []\nContent-Length: 0\nbody(0)= wire=35"}},
      {"empty reason phrase",
       "HTTP/1.1 200 \r\nContent-Length: 0\r\n\r\n",
       {"HTTP/1.1 200 []\nContent-Length: 0\nbody(0)= wire=36"}},
      {"non-numeric status", "HTTP/1.1 abc OK\r\n\r\n", {}, "ParseException: Invalid status line: HTTP/1.1 abc OK"},
      {"two-digit status", "HTTP/1.1 20 OK\r\n\r\n", {}, "ParseException: Invalid status line: HTTP/1.1 20 OK"},
      {"version only", "HTTP/1.1\r\n\r\n", {}, "ParseException: Invalid status line: HTTP/1.1"},
      {"not HTTP", "ICY 200 OK\r\n\r\n", {}, "ParseException: Invalid status line: ICY 200 OK"},
      {"leading empty line is not skipped for responses",
       "\r\nHTTP/1.1 200 OK\r\n\r\n",
       {},
       "ParseException: Invalid status line: "},
      {"a tab in the reason phrase is fine",
       "HTTP/1.1 200 O\tK\r\nContent-Length: 0\r\n\r\n",
       {"HTTP/1.1 200 [O\tK]\nContent-Length: 0\nbody(0)= wire=39"}},
      {"control character in the reason phrase",
       "HTTP/1.1 200 O\x01K\r\n\r\n",
       {},
       "ParseException: Invalid start line (control character): HTTP/1.1 200 O\\x01K"},
  };
  expectCases(cases, responseCodec());
}

TEST(HttpResponseDecode, BodylessAnswersEndAtTheirHeaders) {
  const std::string next = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc";
  const std::string nextMsg = "HTTP/1.1 200 [OK]\nContent-Length: 3\nbody(3)=abc wire=41";
  struct Case {
    const char* name;
    std::vector<HttpMethod> methods;
    std::string input;
    std::vector<std::string> messages;
    std::size_t leftover = 0;
  };
  std::vector<Case> cases = {
      {"HEAD answer with a length, then the GET answer",
       {HttpMethod::head, HttpMethod::get},
       "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + next,
       {"HTTP/1.1 200 [OK]\nContent-Length: 100\nno body wire=40", nextMsg}},
      {"GET answer, then the HEAD answer",
       {HttpMethod::get, HttpMethod::head},
       next + "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n",
       {nextMsg, "HTTP/1.1 200 [OK]\nContent-Length: 100\nno body wire=40"}},
      {"204 and 304 ignore their framing headers",
       {},
       "HTTP/1.1 204 No Content\r\nTransfer-Encoding: chunked\r\n\r\nHTTP/1.1 304 Not Modified\r\nContent-Length: 9\r\n\r\n" +
           next,
       {"HTTP/1.1 204 [No Content]\nTransfer-Encoding: chunked\nno body wire=55",
        "HTTP/1.1 304 [Not Modified]\nContent-Length: 9\nno body wire=48", nextMsg}},
      {"100 Continue, then the final answer of the same request",
       {HttpMethod::post, HttpMethod::head},
       "HTTP/1.1 100 Continue\r\n\r\n" + next + "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n",
       {"HTTP/1.1 100 [Continue]\nno body wire=25", nextMsg, "HTTP/1.1 200 [OK]\nContent-Length: 7\nno body wire=38"}},
      {"bytes after a 101 answer stay for the next protocol",
       {HttpMethod::get},
       "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n\x81\x02hi",
       {"HTTP/1.1 101 [Switching Protocols]\nUpgrade: websocket\nno body wire=56"},
       4},
      {"a 2xx answer to CONNECT is followed by tunnel bytes",
       {HttpMethod::connect},
       "HTTP/1.1 200 Connection established\r\nContent-Length: 10\r\n\r\n\x16\x03\x01",
       {"HTTP/1.1 200 [Connection established]\nContent-Length: 10\nno body wire=59"},
       3},
      {"a refused CONNECT has its body",
       {HttpMethod::connect},
       "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 2\r\n\r\nno",
       {"HTTP/1.1 407 [Proxy Authentication Required]\nContent-Length: 2\nbody(2)=no wire=67"}},
  };
  for (const auto& c : cases) {
    auto codec = responseCodec(c.methods)();
    EXPECT_EQ(runWhole(*codec, c.input), (Outcome{c.messages, "", c.leftover})) << c.name;
  }
}

TEST(HttpResponseDecode, FinalAnswersTakeTheOldestRequest) {
  HttpResponseCodec codec;
  codec.expectResponse(HttpMethod::get);
  codec.expectResponse(HttpMethod::head);
  Outcome got = runWhole(codec, "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\n\r\n");
  EXPECT_EQ(got.messages.size(), 2u);
  EXPECT_EQ(codec.pendingRequests(), 2u);
  runWhole(codec, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(codec.pendingRequests(), 1u);
}

TEST(HttpResponseDecode, AFinishedAnswerKeepsNoHoldOnItsRequest) {
  // The request holds its response (and its body): a codec that kept the last request would
  // keep every idle connection's last exchange alive.
  HttpResponseCodec codec;
  auto request = std::make_shared<HttpRequest>(HttpMethod::get, "/");
  std::weak_ptr<HttpRequest> watched = request;
  codec.expectResponse(std::move(request));
  EXPECT_EQ(runWhole(codec, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok").messages.size(), 1u);
  EXPECT_TRUE(watched.expired());
}

TEST(HttpResponseDecode, ReadUntilTheStreamEnds) {
  std::vector<DecodeCase> cases = {
      {"no length: the body runs until the end",
       "HTTP/1.0 200 OK\r\nServer: x\r\n\r\nuntil the end",
       {"HTTP/1.0 200 [OK]\nServer: x\nbody(13)=until the end wire=43"}},
      {"empty close-delimited body", "HTTP/1.1 200 OK\r\n\r\n", {"HTTP/1.1 200 [OK]\nbody(0)= wire=19"}},
      {"gzip transfer coding without chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n" + gz("inflated"),
       {"HTTP/1.1 200 [OK]\nTransfer-Encoding: gzip\nbody(8)=inflated wire=" +
        std::to_string(44 + gz("inflated").size())}},
      {"an incomplete fixed body is not completed by the end",
       "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc",
       {},
       "",
       41},
  };
  expectCases(cases, responseCodec(), true);

  // Without the end of the stream nothing completes.
  HttpResponseCodec codec;
  EXPECT_EQ(runWhole(codec, "HTTP/1.0 200 OK\r\n\r\nabc"), (Outcome{{}, "", 22}));
  // A close-delimited body has the same limit as any other.
  HttpResponseCodec big;
  EXPECT_EQ(runWhole(big, "HTTP/1.0 200 OK\r\n\r\n" + std::string(kMaxBodyLength + 1, 'z')).error,
            "ParserException: ParserException{message: Body length exceeds 4096000 source: null}");
}

TEST(HttpResponseDecode, GzipContentEncoding) {
  std::string z = gz("hello gzip");
  std::string twoMembers = gz("hello ") + gz("members");
  std::string truncated = z.substr(0, z.size() - 4);  // a range of a gzip body
  auto response = [](std::string_view body) {
    return "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           std::string(body);
  };
  struct Case {
    const char* name;
    std::string body;
    std::string expected;
    bool stillEncoded;
  };
  // A stream of 65 members of 1 MiB zeros each decodes past the output cap.
  std::string bomb;
  {
    std::string member = gz(std::string(1 << 20, '\0'));
    for (int i = 0; i < 65; ++i) bomb += member;
  }
  std::vector<Case> cases = {
      {"decoded", z, "hello gzip", false},
      {"every member decoded", twoMembers, "hello members", false},
      {"truncated stays as received", truncated, truncated, true},
      {"trailing garbage stays as received", z + "x", z + "x", true},
      {"not gzip at all", "plain", "plain", true},
      {"bomb stays as received", bomb, bomb, true},
      {"empty body is left alone", "", "", false},
  };
  for (const auto& c : cases) {
    HttpResponseCodec codec;
    ByteBuf buffer(asBytes(response(c.body)));
    DecoderResult r = codec.decode(buffer);
    ASSERT_TRUE(r.isDone) << c.name;
    EXPECT_TRUE(toString(*r.message->body) == c.expected) << c.name;
    EXPECT_EQ(r.message->bodyStillEncoded, c.stillEncoded) << c.name;
    EXPECT_EQ(r.message->headers.get("Content-Encoding"), "gzip") << c.name;
  }
}

// ---- encoding ----
