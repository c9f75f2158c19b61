// One audio block: the Synth renders into both outputs.
#include "CorvanePlugin.h"

namespace corvane {

using namespace vst;

void CorvanePlugin::processReplacing(float** /*inputs*/, float** outputs, VstInt32 sampleFrames) {
    if (sampleFrames <= 0 || outputs == nullptr || outputs[0] == nullptr) return;
    synth.render(outputs[0], outputs[1], sampleFrames);
}

}  // namespace corvane
