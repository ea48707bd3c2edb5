// Where a script fails to compile, as the script engine reports it and the code editor marks it.
#pragma once

#include <QString>

namespace lumiqo::ui {

// Line and column from 1, and the engine's message.
struct SyntaxProblem {
  int line = 0;
  int column = 0;
  QString message;
};

}  // namespace lumiqo::ui
