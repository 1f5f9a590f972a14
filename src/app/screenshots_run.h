#pragma once
// The run tab in each run state (entry, ready, running, paused with the wait
// banner and the side-order row, done with the graph), written as
// `run-<state>-<lang>-<scale>.png`.

class QString;

namespace brisquel::sheets {
// Answers how many files were written, or -1 when one could not be.
int run_screens(const QString& folder);
}
