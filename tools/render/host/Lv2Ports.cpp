// What each port of an LV2 plug-in is, as the host connects it: kind, range, designation.
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/parameters/parameters.h>
#include <lv2/resize-port/resize-port.h>
#include <lv2/time/time.h>

#include <cmath>

#include "Lv2Plugin.h"

namespace render {

namespace {

// Every atom buffer holds at least this much: a block's MIDI (24 bytes a message) and the
// transport, with room to spare. rsz:minimumSize asks for more, up to the bound.
constexpr uint32_t kAtomBytes = 1u << 16;
// 16 MiB, or 16777216 bytes: the most a plug-in's own request can make each atom buffer take.
constexpr uint32_t kLargestAtomBytes = 1u << 24;

// Chooses the first finite number of default, minimum and zero, so a control never starts at NaN
// or infinity. With no default and a minimum of 0.2, it starts at 0.2.
float startValue(float defaultValue, float minimum) {
    if (std::isfinite(defaultValue)) return defaultValue;
    if (std::isfinite(minimum)) return minimum;
    return 0.0f;
}

}  // namespace

// Needs `plugin` from find(), and must run once per object because it appends to the port lists.
// False means that the plug-in is useless to the host; a single port that cannot be connected is
// only noted in portRefusal.
bool Lv2Plugin::describePorts(std::string& error) {
    const uint32_t count = lilv_plugin_get_num_ports(plugin);
    // One slot per port, as lilv fills the three arrays by port index, with NaN where the plug-in
    // gives no value.
    std::vector<float> minimum(count), maximum(count), defaults(count);
    lilv_plugin_get_port_ranges_float(plugin, minimum.data(), maximum.data(), defaults.data());

    // The nodes are made once, ahead of the loop, and free themselves when the function returns.
    Lv2Node input = node(LV2_CORE__InputPort), output = node(LV2_CORE__OutputPort);
    Lv2Node audio = node(LV2_CORE__AudioPort), control = node(LV2_CORE__ControlPort);
    Lv2Node cv = node(LV2_CORE__CVPort), atom = node(LV2_ATOM__AtomPort);
    Lv2Node sequence = node(LV2_ATOM__Sequence), bufferType = node(LV2_ATOM__bufferType);
    Lv2Node optional = node(LV2_CORE__connectionOptional);
    Lv2Node designation = node(LV2_CORE__designation), controlRole = node(LV2_CORE__control);
    Lv2Node freeWheeling = node(LV2_CORE__freeWheeling), enabled = node(LV2_CORE__enabled);
    Lv2Node sampleRate = node(LV2_PARAMETERS__sampleRate);
    Lv2Node midiEvent = node(LV2_MIDI__MidiEvent), position = node(LV2_TIME__Position);
    Lv2Node minimumSize = node(LV2_RESIZE_PORT__minimumSize);

    atomCapacity = kAtomBytes;
    ports.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        // The reference stays good through the whole pass because `ports` has its final size
        // before the loop.
        Lv2Port& p = ports[i];
        p.index = i;
        if (port == nullptr) continue;
        p.symbol = lv2Text(lilv_port_get_symbol(plugin, port));
        // The name is a new node that must be freed; the symbol above belongs to the port and must
        // not be.
        LilvNode* portName = lilv_port_get_name(plugin, port);
        p.name = lv2Text(portName);
        lilv_node_free(portName);
        p.minimum = minimum[i];
        p.maximum = maximum[i];
        p.defaultValue = defaults[i];
        // The raw default keeps its NaN in defaultValue, so that "none given" can still be told
        // apart from the value the host starts at.
        p.initial = startValue(p.defaultValue, p.minimum);
        p.optional = lilv_port_has_property(plugin, port, optional.get());

        const bool in = lilv_port_is_a(plugin, port, input.get());
        const bool out = lilv_port_is_a(plugin, port, output.get());
        // A port that is neither input nor output, or claims to be both, has no usable direction,
        // so its class is not even looked at.
        if (in == out) {
            p.kind = Lv2PortKind::Other;
        } else if (lilv_port_is_a(plugin, port, audio.get())) {
            p.kind = in ? Lv2PortKind::AudioIn : Lv2PortKind::AudioOut;
        } else if (lilv_port_is_a(plugin, port, control.get())) {
            p.kind = in ? Lv2PortKind::ControlIn : Lv2PortKind::ControlOut;
        } else if (lilv_port_is_a(plugin, port, cv.get())) {
            p.kind = in ? Lv2PortKind::CvIn : Lv2PortKind::CvOut;
        } else if (lilv_port_is_a(plugin, port, atom.get())) {
            // Only sequences are written and read; a port that names no buffer type is taken
            // for one, as hosts commonly do.
            LilvNodes* types = lilv_port_get_value(plugin, port, bufferType.get());
            const bool isSequence = types == nullptr || lilv_nodes_size(types) == 0 ||
                                    lilv_nodes_contains(types, sequence.get());
            lilv_nodes_free(types);
            p.kind = !isSequence ? Lv2PortKind::Other
                     : in        ? Lv2PortKind::AtomIn
                                 : Lv2PortKind::AtomOut;
            // Noted for outputs too, though the choice of a MIDI or transport port further down
            // considers inputs only.
            p.midi = lilv_port_supports_event(plugin, port, midiEvent.get());
            p.position = lilv_port_supports_event(plugin, port, position.get());
            LilvNodes* sizes = lilv_port_get_value(plugin, port, minimumSize.get());
            if (sizes != nullptr && lilv_nodes_size(sizes) > 0) {
                const LilvNode* size = lilv_nodes_get_first(sizes);
                // A size that is not a positive integer is ignored, which also keeps a negative
                // one from turning into a huge unsigned number.
                if (lilv_node_is_int(size) && lilv_node_as_int(size) > 0)
                    p.minimumSize = uint32_t(lilv_node_as_int(size));
            }
            lilv_nodes_free(sizes);
            // The greediest atom port sets the size for all of them. A request for 1000 bytes
            // leaves 65536 in place, 100000 raises it to 100000, and 40000000 is held at 16777216.
            // The port's own minimumSize still keeps the figure as given.
            if (p.minimumSize > atomCapacity)
                atomCapacity =
                    p.minimumSize < kLargestAtomBytes ? p.minimumSize : kLargestAtomBytes;
        }

        LilvNodes* roles = lilv_port_get_value(plugin, port, designation.get());
        if (roles != nullptr) {
            // Kept apart from `designation`, which tells what value a control input gets; this
            // flag only ranks atom inputs. When a port carries several of the roles below, the
            // first tested wins.
            p.controlDesignated = lilv_nodes_contains(roles, controlRole.get());
            if (lilv_nodes_contains(roles, freeWheeling.get()))
                p.designation = Lv2Designation::FreeWheeling;
            else if (lilv_nodes_contains(roles, enabled.get()))
                p.designation = Lv2Designation::Enabled;
            else if (lilv_nodes_contains(roles, sampleRate.get()))
                p.designation = Lv2Designation::SampleRate;
            lilv_nodes_free(roles);
        }

        // Ports are visited by rising index, so each list comes out in port order, which
        // findControl() counts by. CV, atom and control output ports get no list and are found
        // through `ports`.
        switch (p.kind) {
            case Lv2PortKind::AudioIn:
                audioInputs.push_back(i);
                break;
            case Lv2PortKind::AudioOut:
                audioOutputs.push_back(i);
                break;
            case Lv2PortKind::ControlIn:
                controlInputs.push_back(i);
                break;
            case Lv2PortKind::Other:
                // Only the first such port is reported. An optional one may be left unconnected,
                // so it is no obstacle.
                if (!p.optional && portRefusal.empty())
                    portRefusal = "the plug-in's port " + p.symbol + " (index " +
                                  std::to_string(i) +
                                  ") is of a kind this host does not connect, and not optional";
                break;
            default:
                break;
        }
    }

    // The MIDI goes to the first atom input that takes it, the one designated lv2:control
    // first; the transport likewise.
    auto pick = [&](bool Lv2Port::*supports) {
        // Takes the flag to test as a member pointer, so that one search serves both uses. If atom
        // inputs 3 and 5 both take MIDI and only 5 is designated lv2:control, the answer is 5;
        // with no designation it is 3, and with no taker -1.
        int first = -1;
        for (const Lv2Port& p : ports) {
            if (p.kind != Lv2PortKind::AtomIn || !(p.*supports)) continue;
            if (p.controlDesignated) return int(p.index);
            if (first < 0) first = int(p.index);
        }
        return first;
    };
    // Both may come out as the same port, which then gets MIDI and transport in one sequence.
    midiPort = pick(&Lv2Port::midi);
    positionPort = pick(&Lv2Port::position);

    // Unlike a refused port, this fails open() itself, so no object is made.
    if (audioOutputs.empty()) {
        error = "the LV2 plug-in " + uri + " has no audio outputs";
        return false;
    }
    return true;
}

}  // namespace render
