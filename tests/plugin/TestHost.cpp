// The test host's callback and its instance wrapper.
#include "TestHost.h"

#include <cstring>
#include <sstream>
#include <stdexcept>

namespace testhost {

namespace {
// The callback is a plain function with no context pointer for the host, so it finds the live Host
// here. There is one slot: keep one Host alive at a time.
Host* current = nullptr;
}

Host::Host() {
    current = this;
}
Host::~Host() {
    current = nullptr;
}

VstIntPtr Host::callback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                         void* ptr, float opt) {
    // With no Host alive, every opcode gets 0, the version query too, and nothing is recorded.
    if (current == nullptr) return 0;
    current->calls.push_back({effect, opcode, index, value, ptr, opt});
    return opcode == vst::audioMasterVersion ? current->versionAnswer : 0;
}

int Host::count(VstInt32 opcode) const {
    int n = 0;
    for (const HostCall& c : calls) n += c.opcode == opcode;
    return n;
}

// Callbacks that the plug-in makes while the entry runs already reach the live Host. If the entry
// returns null the constructor throws, and the destructor, which would close e, does not run.
Plugin::Plugin(vst::VstPluginMainProc entry)
    : e((entry != nullptr ? entry : defaultEntry())(Host::callback)) {
    if (e == nullptr) throw std::runtime_error("the entry returned no instance");
}

Plugin::~Plugin() {
    if (e != nullptr) close();
}

VstIntPtr Plugin::close() {
    const VstIntPtr result = e->dispatcher(e, vst::effClose, 0, 0, nullptr, 0.0f);
    // Clearing e keeps the destructor from closing a second time after an explicit close(). From
    // then on the other calls must not be made, since they go through e.
    e = nullptr;
    return result;
}

VstIntPtr Plugin::dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    return e->dispatcher(e, opcode, index, value, ptr, opt);
}

void Plugin::prepare(float sampleRate, VstInt32 blockSize) {
    dispatch(vst::effOpen);
    dispatch(vst::effSetSampleRate, 0, 0, nullptr, sampleRate);
    dispatch(vst::effSetBlockSize, 0, blockSize);
    // Resume comes last, so that the rate and block size have been sent when the instance starts.
    dispatch(vst::effMainsChanged, 0, 1);
}

void Plugin::send(const std::vector<Midi>& messages) {
    // Sized once and not grown afterwards: slots will point to these elements, and growth would
    // move them.
    std::vector<vst::VstMidiEvent> events(messages.size());
    // One pointer per message on top of the whole VstEvents is room enough, whatever number of
    // slots the struct itself declares.
    std::vector<char> list(sizeof(vst::VstEvents) + messages.size() * sizeof(void*));
    auto* header = reinterpret_cast<vst::VstEvents*>(list.data());
    header->numEvents = VstInt32(messages.size());
    header->reserved = 0;
    vst::VstEvent** slots = header->events;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        vst::VstMidiEvent& m = events[i];
        m = {};
        m.type = vst::kVstMidiType;
        m.byteSize = sizeof m;
        m.deltaFrames = messages[i].deltaFrames;
        m.midiData[0] = char(messages[i].status);
        m.midiData[1] = char(messages[i].data1);
        m.midiData[2] = char(messages[i].data2);
        slots[i] = reinterpret_cast<vst::VstEvent*>(&m);
    }
    // The list and its events are locals, so the pointers handed over are valid only until send()
    // returns.
    dispatch(vst::effProcessEvents, 0, 0, header);
}

std::vector<float> Plugin::render(VstInt32 frames, std::vector<float>* output1) {
    // The fills lie far outside the usual audio range and differ between outputs, so samples left
    // unwritten stand out. frames must not be negative, since as a size_t it would become huge.
    std::vector<float> left(std::size_t(frames), 123.0f), right(std::size_t(frames), -123.0f);
    float* outputs[2] = {left.data(), right.data()};
    e->processReplacing(e, nullptr, outputs, frames);
    if (output1 != nullptr) *output1 = right;
    return left;
}

std::string text(const char* buffer) {
    return std::string(buffer);
}

std::vector<char> sentinelBuffer(std::size_t size) {
    return std::vector<char>(size, kSentinel);
}

namespace {
std::string byteText(char c) {
    std::ostringstream out;
    // Going through uint8_t stops sign extension: a signed char holding 0xF0 would otherwise print
    // as 0xfffffff0.
    out << "0x" << std::hex << (unsigned(uint8_t(c)));
    if (c >= 0x20 && c < 0x7F) out << " '" << c << "'";
    return out.str();
}
}  // namespace

::testing::AssertionResult boundedText(const char* buffer, std::size_t size,
                                       const std::string& expected, int limit) {
    // The zero byte at index limit must lie inside the buffer, so a size of 8 allows a limit of 7
    // at most.
    if (limit < 0 || expected.size() > std::size_t(limit) || std::size_t(limit) >= size)
        return ::testing::AssertionFailure() << "the check itself is malformed";
    // The search stops at size, so that a buffer without a terminating zero can still be quoted in
    // the message.
    std::size_t length = 0;
    while (length < size && buffer[length] != 0) ++length;
    for (std::size_t i = 0; i < size; ++i) {
        // With "Hz", limit 4 and size 8, bytes 0 and 1 are the text, 2 to 4 must be zero and 5 to
        // 7 must still be 0x55.
        const char want = i < expected.size()       ? expected[i]
                          : i <= std::size_t(limit) ? 0
                                                    : kSentinel;
        if (buffer[i] != want)
            return ::testing::AssertionFailure()
                   << "byte " << i << " is " << byteText(buffer[i]) << ", expected "
                   << byteText(want) << " (text \"" << expected << "\", limit " << limit
                   << ", got \"" << std::string(buffer, length) << "\")";
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult boundedText(const std::vector<char>& buffer, const std::string& expected,
                                       int limit) {
    return boundedText(buffer.data(), buffer.size(), expected, limit);
}

::testing::AssertionResult untouched(const char* buffer, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i)
        if (buffer[i] != kSentinel)
            return ::testing::AssertionFailure()
                   << "byte " << i << " was written: " << byteText(buffer[i]);
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult untouched(const std::vector<char>& buffer) {
    return untouched(buffer.data(), buffer.size());
}

std::vector<char> textQuery(Plugin& plugin, VstInt32 opcode, VstInt32 index, std::size_t size,
                            VstIntPtr* result, VstIntPtr value) {
    std::vector<char> buffer = sentinelBuffer(size);
    const VstIntPtr r = plugin.dispatch(opcode, index, value, buffer.data());
    if (result != nullptr) *result = r;
    return buffer;
}

// Comparing bits keeps apart values that == does not, such as 0.0 and -0.0, and lets a NaN equal
// itself.
uint32_t bitsOf(float x) {
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

float floatOfBits(uint32_t bits) {
    float x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

uint64_t bitsOf(double x) {
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

}  // namespace testhost
