// The test journal: with LUMIQO_TEST_JOURNAL=<file> in the environment, every process (the main
// window and each tool window) appends one compact JSON line per event to that file, written and
// flushed at once. Keys keep the order given, "kind" first; text is UTF-8, not escaped. Without
// the variable nothing is written and nothing is read.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace lumiqo::ui::testing::journal {

using Json = nlohmann::ordered_json;

bool enabled();
// Appends one line; a line whose first key is not "kind" is a programming error and is dropped.
void record(const Json& line);

// {"kind":"window","id","screen","title","x","y","w","h"} when a window shows.
void window(int id, const std::string& screen, const std::string& title, int x, int y, int w, int h);
// {"kind":"toast","text","ms"}
void toast(const std::string& text, int ms);
// {"kind":"dialog","title","text","open"}: once when a dialog opens, once when it closes.
void dialog(const std::string& title, const std::string& text, bool open);
// {"kind":"exit","code"}
void exit(int code);

// Tests point the journal at another file ("" turns it off) regardless of the environment.
void redirectForTests(const std::string& path);

}  // namespace lumiqo::ui::testing::journal
