#include "support/dump_tree.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "dom/document.hpp"

namespace varnikui::test {
namespace {

const char* pseudo_name(uint8_t kind) {
    switch (kind) {
        case 1: return "::before";
        case 2: return "::after";
        case 4: return "::marker";
        default: return "::generated";
    }
}

void dump(std::string& out, const UiNode* n, int depth) {
    const AtomTable* atoms = &n->document->atoms;
    out.append(static_cast<size_t>(depth) * 2, ' ');
    if (n->kind == NODE_DOCUMENT) {
        out += "#document";
    } else if (n->kind == NODE_TEXT) {
        quote(out, n->text ? n->text : "", n->text_length);
    } else {
        out += atom_str(atoms, n->tag);
        if (n->id) (out += '#') += atom_str(atoms, n->id);
        for (uint16_t i = 0; i < n->class_count; ++i) (out += '.') += atom_str(atoms, n->classes[i]);
        std::vector<std::pair<std::string, const UiAttribute*>> attributes;
        for (const UiAttribute* a = n->attributes; a; a = a->next)
            attributes.emplace_back(atom_str(atoms, a->name), a);
        std::sort(attributes.begin(), attributes.end(),
                  [](const auto& x, const auto& y) { return x.first < y.first; });
        if (!attributes.empty()) {
            out += " [";
            for (size_t i = 0; i < attributes.size(); ++i) {
                if (i) out += ' ';
                out += attributes[i].first;
                out += '=';
                quote(out, attributes[i].second->value, attributes[i].second->value_length);
            }
            out += ']';
        }
    }
    if (n->pseudo_kind) (out += ' ') += pseudo_name(n->pseudo_kind);
    out += '\n';
    for (const UiNode* c = n->first_child; c; c = c->next_sibling) dump(out, c, depth + 1);
}

}  // namespace

void quote(std::string& out, const char* text, size_t length) {
    out += '"';
    for (size_t i = 0; i < length; ++i) {
        char c = text[i];
        if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\r')
            out += "\\r";
        else if (c == '"' || c == '\\')
            (out += '\\') += c;
        else
            out += c;
    }
    out += '"';
}

std::string dump_tree(const UiNode* node) {
    std::string out;
    if (node) dump(out, node, 0);
    return out;
}

}  // namespace varnikui::test
