// corvane-render: plays a Standard MIDI File through a VST 2.4 instrument into a WAV file. This
// file only dispatches: the worker's hidden subcommand, the batch, or a single render.
#include <unistd.h>

#include <cstring>
#include <string>

#include "BatchCommand.h"
#include "CheckCommand.h"
#include "CompareCommand.h"
#include "RenderCommand.h"
#include "Worker.h"

#ifndef CORVANE_INSTALL_PLUGIN
#define CORVANE_INSTALL_PLUGIN "/usr/local/lib/vst/Corvane.so"
#endif

namespace {

bool exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

// The Corvane beside the tool (a build tree or an unpacked release), else the installed one;
// never one in the current folder. Empty when neither is there.
std::string besideTool() {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "";
    self[n] = 0;
    const std::string path(self);
    return path.substr(0, path.rfind('/')) + "/Corvane.so";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], render::kWorkerCommand) == 0)
        return render::workerMain(argc, argv);
    cli::DefaultPlugin plugin;
    plugin.beside = besideTool();
    plugin.installed = CORVANE_INSTALL_PLUGIN;
    plugin.found = !plugin.beside.empty() && exists(plugin.beside) ? plugin.beside
                   : exists(plugin.installed)                      ? plugin.installed
                                                                   : "";
    if (argc > 1 && std::string(argv[1]) == "check") return cli::checkMain(argc - 1, argv + 1);
    if (argc > 1 && std::string(argv[1]) == "batch")
        return cli::batchMain(argc - 1, argv + 1, plugin);
    if (argc > 1 && std::string(argv[1]) == "compare") return cli::compareMain(argc - 1, argv + 1);
    return cli::renderMain(argc, argv, plugin);
}
