// corvane-render check: a plug-in through the suite of checks, each in a worker of its own.
#pragma once

namespace cli {

int checkMain(int argc, char** argv);

}  // namespace cli
