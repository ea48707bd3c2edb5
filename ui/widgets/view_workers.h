// The threads the body views prepare their content on (decoding, JSON parsing and formatting,
// layouts of big texts). Their stacks are large, so that the few steps that still recurse per
// level of a JSON value (writing it as text) hold a value nested tens of thousands deep.
#pragma once

class QThreadPool;

namespace lumiqo::ui::widgets {

QThreadPool& viewWorkers();
// One thread, so that jobs run in the order they were started (the body viewer's journal lines).
QThreadPool& orderedViewWorker();

}  // namespace lumiqo::ui::widgets
