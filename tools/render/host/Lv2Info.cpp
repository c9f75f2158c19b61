// The --info report of an LV2 plug-in: what it is, what it needs, its presets and its ports.
#include <lv2/core/lv2.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Lv2Instrument.h"

namespace render {

namespace {

// Well-known namespaces shortened, so that the lines stay readable.
std::string shortUri(const std::string& uri) {
    // Each prefix ends in '#', so no entry can match the start of another and the order of the
    // table does not matter. Two namespaces share "units:" on purpose of output only: both print
    // alike.
    static const struct {
        const char* prefix;
        const char* name;
    } known[] = {{"http://lv2plug.in/ns/lv2core#", "lv2:"},
                 {"http://lv2plug.in/ns/ext/atom#", "atom:"},
                 {"http://lv2plug.in/ns/ext/midi#", "midi:"},
                 {"http://lv2plug.in/ns/ext/time#", "time:"},
                 {"http://lv2plug.in/ns/ext/port-props#", "pprops:"},
                 {"http://lv2plug.in/ns/ext/parameters#", "param:"},
                 {"http://lv2plug.in/ns/ext/port-groups#", "pg:"},
                 {"http://lv2plug.in/ns/ext/units#", "units:"},
                 {"http://lv2plug.in/ns/extensions/units#", "units:"}};
    for (const auto& k : known) {
        const std::size_t n = std::strlen(k.prefix);
        // compare() looks at no more than the first n characters, so this is a test for a prefix,
        // and a URI shorter than the prefix does not match. The rest is kept as it stands: a
        // MidiEvent URI in the midi namespace becomes "midi:MidiEvent".
        if (uri.compare(0, n, k.prefix) == 0) return k.name + uri.substr(n);
    }
    return uri;
}

// Takes ownership of `nodes` and frees them, so a caller can pass a lilv getter's result straight
// in and must not use it afterwards. Null is allowed and prints like an empty collection, since
// lilv's iteration and free functions accept it.
void printNodes(std::FILE* out, const char* heading, LilvNodes* nodes) {
    std::fprintf(out, "%s", heading);
    if (nodes == nullptr || lilv_nodes_size(nodes) == 0) std::fprintf(out, " none");
    std::fprintf(out, "\n");
    LILV_FOREACH(nodes, i, nodes) {
        std::fprintf(out, "  %s\n", lv2Text(lilv_nodes_get(nodes, i)).c_str());
    }
    lilv_nodes_free(nodes);
}

// Every text is padded to 15 characters, which keeps the columns after it aligned in the port
// table. A new kind needs the same width.
const char* kindName(Lv2PortKind kind) {
    switch (kind) {
        case Lv2PortKind::AudioIn:
            return "input   audio  ";
        case Lv2PortKind::AudioOut:
            return "output  audio  ";
        case Lv2PortKind::ControlIn:
            return "input   control";
        case Lv2PortKind::ControlOut:
            return "output  control";
        case Lv2PortKind::AtomIn:
            return "input   atom   ";
        case Lv2PortKind::AtomOut:
            return "output  atom   ";
        case Lv2PortKind::CvIn:
            return "input   CV     ";
        case Lv2PortKind::CvOut:
            return "output  CV     ";
        default:
            return "other          ";
    }
}

// NaN stands for a bound or default that the port does not have. Other values get %g's six
// significant digits: 0.5 prints as "0.5", 1234567 as "1.23457e+06".
std::string number(float v) {
    if (std::isnan(v)) return "none";
    char text[32];
    std::snprintf(text, sizeof text, "%g", double(v));
    return text;
}

}  // namespace

void Lv2Instrument::printInfo(std::FILE* out) {
    const Lv2Plugin& p = *plugin_;
    const LilvPlugin* plugin = p.plugin;
    std::fprintf(out, "URI:             %s\n", p.uri.c_str());
    std::fprintf(out, "name:            %s\n", p.name.c_str());
    const LilvPluginClass* pluginClass = lilv_plugin_get_class(plugin);
    std::fprintf(
        out, "class:           %s\n",
        pluginClass != nullptr ? lv2Text(lilv_plugin_class_get_label(pluginClass)).c_str() : "");
    // The author node belongs to the caller and is freed here, while the class label above stays
    // lilv's own. Freeing null is allowed, so the free needs no check.
    LilvNode* author = lilv_plugin_get_author_name(plugin);
    if (author != nullptr) std::fprintf(out, "author:          %s\n", lv2Text(author).c_str());
    lilv_node_free(author);
    std::fprintf(out, "bundle:          %s\n", p.bundlePath.c_str());
    std::fprintf(out, "audio in/out:    %zu / %zu\n", p.audioInputs.size(), p.audioOutputs.size());
    // The joined string is a temporary that lives until the fprintf call has ended, so its c_str()
    // is still valid while it is printed.
    std::fprintf(
        out, "MIDI in:         %s\n",
        p.midiPort >= 0 ? ("port " + p.ports[std::size_t(p.midiPort)].symbol).c_str() : "none");
    printNodes(out, "required features:", lilv_plugin_get_required_features(plugin));
    printNodes(out, "optional features:", lilv_plugin_get_optional_features(plugin));
    printNodes(out, "extension data:", lilv_plugin_get_extension_data(plugin));

    std::fprintf(out, "presets (%zu):\n", p.presets.size());
    for (std::size_t i = 0; i < p.presets.size(); ++i)
        std::fprintf(out, "  %3zu  %-32s %s\n", i, p.presets[i].label.c_str(),
                     p.presets[i].uri.c_str());

    // Made once before the loop, because the designation query of each port uses it.
    Lv2Node designation = p.node(LV2_CORE__designation);
    std::fprintf(out, "ports (%zu); a control input's parameter number comes after its kind:\n",
                 p.ports.size());
    std::size_t parameter = 0;
    for (const Lv2Port& port : p.ports) {
        const LilvPort* lp = lilv_plugin_get_port_by_index(plugin, port.index);
        // Only control inputs advance the counter, including those with a designation. With ports
        // audio, control in, control out, control in, the two inputs get 0 and 1 and the others a
        // blank column.
        std::string number_ =
            port.kind == Lv2PortKind::ControlIn ? std::to_string(parameter++) : "";
        std::fprintf(out, "  %3u  %s %4s  %-24s %s\n", unsigned(port.index), kindName(port.kind),
                     number_.c_str(), port.symbol.c_str(), port.name.c_str());
        // The line above needs only the host's own record of the port. Everything from here on,
        // ranges included, is left out when lilv has no port at that index.
        if (lp == nullptr) continue;
        if (port.kind == Lv2PortKind::ControlIn || port.kind == Lv2PortKind::ControlOut) {
            std::fprintf(out, "         range %s to %s, default %s", number(port.minimum).c_str(),
                         number(port.maximum).c_str(), number(port.defaultValue).c_str());
            // controls_ is indexed by port, not by parameter number. The size check covers an
            // instance whose buffers were never made.
            if (port.kind == Lv2PortKind::ControlIn && port.index < controls_.size())
                std::fprintf(out, ", now %s", number(controls_[port.index]).c_str());
            std::fprintf(out, "\n");
        }
        if (port.midi || port.position)
            std::fprintf(out, "         supports%s%s\n", port.midi ? " midi:MidiEvent" : "",
                         port.position ? " time:Position" : "");
        LilvNodes* properties = lilv_port_get_properties(plugin, lp);
        if (properties != nullptr && lilv_nodes_size(properties) > 0) {
            std::string text;
            LILV_FOREACH(nodes, i, properties) {
                text +=
                    (text.empty() ? "" : ", ") + shortUri(lv2Text(lilv_nodes_get(properties, i)));
            }
            std::fprintf(out, "         properties: %s\n", text.c_str());
        }
        lilv_nodes_free(properties);
        // May be null when the port has no designation. The loop then runs zero times and the free
        // does nothing.
        LilvNodes* roles = lilv_port_get_value(plugin, lp, designation.get());
        LILV_FOREACH(nodes, i, roles) {
            std::fprintf(out, "         designation: %s\n",
                         shortUri(lv2Text(lilv_nodes_get(roles, i))).c_str());
        }
        lilv_nodes_free(roles);
        LilvScalePoints* points = lilv_port_get_scale_points(plugin, lp);
        std::vector<std::pair<float, std::string>> scale;  // by value: lilv keeps no order
        LILV_FOREACH(scale_points, i, points) {
            const LilvScalePoint* point = lilv_scale_points_get(points, i);
            const LilvNode* value = lilv_scale_point_get_value(point);
            // Labels of non-numeric points are skipped: lilv would read their value as NaN, and
            // NaN breaks the ordering that std::sort relies on.
            if (value != nullptr && (lilv_node_is_float(value) || lilv_node_is_int(value)))
                scale.emplace_back(lilv_node_as_float(value),
                                   lv2Text(lilv_scale_point_get_label(point)));
        }
        // Pairs compare by value first and by label second, so points that share a value also come
        // out in a fixed order.
        std::sort(scale.begin(), scale.end());
        // The first point brings the heading, later ones a comma, and the last one the line end.
        // Points 0 and 1 print as "scale points: 0 = Off, 1 = On", and a port without points
        // prints nothing, not even an empty line.
        for (std::size_t i = 0; i < scale.size(); ++i)
            std::fprintf(out, "%s %s = %s%s", i == 0 ? "         scale points:" : ",",
                         number(scale[i].first).c_str(), scale[i].second.c_str(),
                         i + 1 == scale.size() ? "\n" : "");
        lilv_scale_points_free(points);
    }
}

}  // namespace render
