#include <filesystem>

#include <asio/io_context.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "network/components/js/file_bridge.h"
#include "network/components/js/md5_bridge.h"
#include "base/errors.h"
#include "network/util/file_util.h"
#include "platform/js/js_engine.h"
#include "support/loop.h"
#include "support/temp_dir.h"

using namespace lumiqo;
using ::testing::HasSubstr;

namespace {

class BridgesTest : public ::testing::Test {
 protected:
  BridgesTest() {
    Md5Bridge::registerMd5(engine);
    FileBridge::registerFile(engine);
  }

  // Runs a script with the global `dir` (the test folder) and `v`.
  Json run(const std::string& source, Json v = nullptr) {
    JsRun spec;
    spec.globals = {{"dir", dir.path().string()}, {"v", std::move(v)}};
    spec.scripts = {engine.compile(source)};
    return loop.run(engine.run(std::move(spec))).value_or(Json("undefined"));
  }
  std::string failure(const std::string& source) {
    try {
      run(source);
    } catch (const ScriptError& e) {
      return e.what();
    }
    return "(no failure)";
  }

  TestLoop loop;
  asio::io_context& io = loop.io;
  JsEngine engine{io.get_executor()};
  TempDir dir;
};

TEST_F(BridgesTest, Md5MatchesTheRfc1321Vectors) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [input, digest] : vectors) EXPECT_EQ(run("md5(v)", input), Json(digest)) << input;
}

TEST_F(BridgesTest, Md5DigestsBytesOrTheTextForm) {
  const std::string abc = Md5Bridge::md5Hex(asBytes("abc"));
  struct Case {
    const char* source;
    std::string digest;
  };
  const Case cases[] = {
      {"md5([97, 98, 99])", abc},
      {"md5(new Uint8Array([97, 98, 99]))", abc},
      {"md5(new Uint8Array([97, 98, 99]).buffer)", abc},
      {"md5([97 + 256, 98, 99])", abc},  // low eight bits
      {"md5([])", Md5Bridge::md5Hex(asBytes("[]"))},
      {"md5(null)", Md5Bridge::md5Hex(asBytes("null"))},
      {"md5(12)", Md5Bridge::md5Hex(asBytes("12"))},
      {"md5(true)", Md5Bridge::md5Hex(asBytes("true"))},
      {"md5({a: 'é'})", Md5Bridge::md5Hex(asBytes("{\"a\":\"\xC3\xA9\"}"))},
      {"md5('é')", Md5Bridge::md5Hex(asBytes("\xC3\xA9"))},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.source), Json(c.digest)) << c.source;
  EXPECT_THAT(failure("md5([1, 'a'])"), HasSubstr("integers"));
}

TEST_F(BridgesTest, RegistrationKeepsAHandlerAlreadyThere) {
  engine.setHandler("md5", [](const Json&) -> JsReply { return Json("mine"); });
  Md5Bridge::registerMd5(engine);
  FileBridge::registerFile(engine);  // second time: nothing changes
  EXPECT_EQ(run("md5('x')"), Json("mine"));
  EXPECT_EQ(run("typeof File"), Json("function"));
}

TEST_F(BridgesTest, FileObjectHasItsMembersInOrderWithOrWithoutNew) {
  EXPECT_EQ(
      run("[Object.keys(new File('p')).join(), File('q').path, File('q') instanceof File]"),
      Json::parse(
          R"(["path,readAsString,readAsStringSync,readAsBytes,readAsBytesSync,writeAsString,writeAsStringSync,writeAsBytes,writeAsBytesSync,length,lengthSync,delete,deleteSync,exists,existsSync,create,createSync,rename","q",true])"));
}

TEST_F(BridgesTest, TextWriteAppendReadRenameDelete) {
  Json out = run(R"((async () => {
      const f = new File(dir + "/a.txt");
      const out = [f.existsSync(), await f.exists()];
      await f.writeAsString("héllo");
      await f.writeAsString(" world", true);
      out.push(await f.readAsString(), f.lengthSync(), await f.length());
      f.writeAsStringSync("new");
      f.writeAsStringSync("er", true);
      out.push(f.readAsStringSync());
      await f.rename(dir + "/b.txt");
      const moved = File(dir + "/b.txt");
      out.push(f.existsSync(), moved.existsSync(), moved.readAsStringSync());
      await moved.delete();
      out.push(moved.existsSync());
      return out;
    })())");
  EXPECT_EQ(out, Json::parse(R"([false,false,"héllo world",12,12,"newer",false,true,"newer",false])"));
  EXPECT_FALSE(std::filesystem::exists(dir / "a.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir / "b.txt"));
}

TEST_F(BridgesTest, BytesWriteAppendRead) {
  Json out = run(R"((async () => {
      const f = File(dir + "/bin");
      await f.writeAsBytes([0, 255, 257]);
      f.writeAsBytesSync(new Uint8Array([7, 8]), true);
      const empty = File(dir + "/empty");
      empty.createSync();
      return [await f.readAsBytes(), f.readAsBytesSync(), await empty.readAsBytes(), empty.lengthSync()];
    })())");
  EXPECT_EQ(out, Json::parse("[[0,255,1,7,8],[0,255,1,7,8],[],0]"));
  EXPECT_EQ(files::readText(dir / "bin"), std::string("\x00\xFF\x01\x07\x08", 5));
}

TEST_F(BridgesTest, CreateMakesFoldersAndHonoursExclusive) {
  Json out = run(R"((async () => {
      const f = File(dir + "/x/y/z.txt");
      let flat;
      try { File(dir + "/none/z.txt").createSync(false); flat = "created"; } catch (e) { flat = "failed"; }
      await f.create(true);
      f.writeAsStringSync("keep");
      f.createSync(false, false);  // an existing file stays as it is
      let again;
      try { await f.create(false, true); again = "created"; } catch (e) { again = e.message; }
      return [flat, f.readAsStringSync(), again];
    })())");
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], "failed");
  EXPECT_EQ(out[1], "keep");
  EXPECT_THAT(out[2].get<std::string>(), HasSubstr("File exists"));
}

TEST_F(BridgesTest, FailuresReachTheScriptAsErrors) {
  files::writeAtomic(dir / "latin1", std::string("\xE9t\xE9"));
  struct Case {
    const char* source;
    const char* text;
  };
  const Case cases[] = {
      {"File(dir + '/missing').readAsString()", "No such file"},
      {"File(dir + '/missing').readAsStringSync()", "No such file"},
      {"File(dir + '/missing').lengthSync()", "No such file"},
      {"File(dir + '/missing').deleteSync()", "No such file"},
      {"File(dir + '/missing').rename(dir + '/other')", "No such file"},
      {"File(dir + '/latin1').readAsStringSync()", "not valid UTF-8"},
      {"File(dir + '/w').writeAsString(5)", "\"content\" must be a text"},
      {"File(dir + '/w').writeAsBytesSync(['a'])", "\"bytes\" must be an array of integers"},
      {"File(dir + '/w').writeAsStringSync('x', 'yes')", "\"append\" must be a boolean"},
      {"File(42).readAsStringSync()", "\"path\" must be a text"},
      {"File(dir).readAsStringSync()", "Is a directory"},
      {"File(dir).deleteSync()", "Is a directory"},
  };
  for (const auto& c : cases) EXPECT_THAT(failure(c.source), HasSubstr(c.text)) << c.source;
  // A caught failure leaves the script running.
  EXPECT_EQ(run("File(dir + '/missing').readAsString().then(() => 'read', e => 'caught')"), Json("caught"));
  EXPECT_TRUE(std::filesystem::exists(dir.path()));
}

}  // namespace
