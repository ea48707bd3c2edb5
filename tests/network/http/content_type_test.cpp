#include "network/http/content_type.h"

#include <gtest/gtest.h>

using namespace lumiqo;

TEST(ContentType, LookupTableOrderAndCase) {
  struct Case {
    const char* value;
    ContentType kind;
  };
  const Case cases[] = {
      {"application/javascript", ContentType::js},
      {"text/javascript; charset=utf-8", ContentType::js},
      {"multipart/form-data; boundary=x", ContentType::formData},
      {"image/svg+xml", ContentType::image},
      {"application/vnd.apple.mpegurl", ContentType::http},
      {"Image/PNG", ContentType::http},
      {"video/mp4", ContentType::video},
      {"audio/mpeg", ContentType::audio},
      {"application/json", ContentType::json},
      {"application/json; x=javascript", ContentType::js},
      {"text/plain", ContentType::text},
      {"font-woff2", ContentType::font},
      {"", ContentType::http},
  };
  for (const auto& c : cases) EXPECT_EQ(contentTypeOf(c.value), c.kind) << c.value;
  EXPECT_EQ(contentTypeToString(ContentType::formUrl), "ContentType.formUrl");
}

TEST(MediaType, ParsesTypeSubtypeAndParameters) {
  auto m = MediaType::valueOf("text/html; charset=UTF-8");
  EXPECT_EQ(m.type, "text");
  EXPECT_EQ(m.subtype, "html");
  EXPECT_EQ(m.charset(), "utf-8");

  EXPECT_EQ(MediaType::valueOf("text/plain; charset=\"utf-8\"").charset(), "\"utf-8\"");
  EXPECT_EQ(MediaType::valueOf("text/plain; Charset=utf-8").charset(), std::nullopt);

  auto q = MediaType::valueOf("a/b; x=\"1;2\"; y=3");
  ASSERT_EQ(q.parameters.size(), 2u);
  EXPECT_EQ(q.parameters["x"], "\"1;2\"");
  EXPECT_EQ(q.parameters["y"], "3");

  auto dup = MediaType::valueOf("a/b; x=1; x=2; novalue");
  ASSERT_EQ(dup.parameters.size(), 1u);
  EXPECT_EQ(dup.parameters["x"], "2");

  EXPECT_NO_THROW(MediaType::valueOf("*/*"));
}

TEST(MediaType, Failures) {
  struct Case {
    const char* text;
    const char* reason;
  };
  const Case cases[] = {
      {"", "'mediaType' must not be empty"},
      {"   ; a=b", "'mediaType' must not be empty"},
      {"*", "does not contain '/'"},
      {"text/", "does not contain subtype after '/'"},
      {"*/html", "wildcard type is legal only in '*/*' (all mime types)"},
  };
  for (const auto& c : cases) {
    try {
      MediaType::valueOf(c.text);
      ADD_FAILURE() << "no failure for '" << c.text << "'";
    } catch (const InvalidMediaTypeException& e) {
      EXPECT_EQ(e.message, c.reason) << c.text;
      EXPECT_EQ(e.mediaType, c.text);
      EXPECT_EQ(std::string(e.what()),
                std::string("InvalidMediaTypeException: ") + c.reason + " (mediaType: " + c.text + ")");
    }
  }
}

TEST(MediaType, DefaultCharsets) {
  EXPECT_EQ(MediaType::defaultCharset(MediaType::valueOf("TEXT/HTML")), "utf-8");
  EXPECT_EQ(MediaType::defaultCharset(MediaType::valueOf("application/octet-stream")), "utf-16");
  EXPECT_EQ(MediaType::defaultCharset(MediaType::valueOf("image/png")), std::nullopt);
  EXPECT_EQ(MediaType::defaultCharset(MediaType::valueOf("image/*")), "utf-16");
}
