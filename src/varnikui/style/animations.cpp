// Transitions started by restyles, keyframe animations named by the style,
// and the per-frame tick that writes their values into computed styles.
#include "style/animations.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/alloc.hpp"
#include "core/arena.hpp"
#include "core/pool.hpp"
#include "css/at_rules.hpp"
#include "css/sheets.hpp"
#include "dom/document.hpp"
#include "dom/node.hpp"
#include "style/cascade.hpp"
#include "style/update.hpp"

namespace varnikui {
namespace {

constexpr uint16_t FIRST_TRANSITION_CAPACITY = 4;
constexpr uint32_t FIRST_ANIMATED_CAPACITY = 16;

enum Progress { WAITING = 0, RUNNING = 1, FINISHED = 2 };

uint8_t marks_of(int index) {
    const AnimatableProperty& row = ANIMATABLE_PROPERTIES[index];
    return static_cast<uint8_t>(UI_DIRTY_REPAINT | (row.relayout ? UI_DIRTY_RELAYOUT : 0) |
                                (row.restyle ? UI_DIRTY_RESTYLE : 0));
}

// A style showing a list that is about to be freed gets its own copy in the
// style arena; without memory it shows no transform rather than freed bytes.
bool keep_transform_list(UiDocument* doc, const ComputedStyle* showing, const AnimatedTransform* storage) {
    if (!showing || !storage || showing->transforms != storage->functions) return true;
    auto* style = const_cast<ComputedStyle*>(showing);
    const size_t bytes = sizeof(TransformFn) * style->transform_count;
    void* copy = bytes ? arena_alloc(&doc->style_arenas[doc->style_arena_current], bytes, alignof(TransformFn)) : nullptr;
    if (copy) std::memcpy(copy, style->transforms, bytes);
    style->transforms = static_cast<const TransformFn*>(copy);
    if (!copy) style->transform_count = 0;
    return copy != nullptr;
}

void free_record(UiDocument* doc, KeyframeAnimation* record) { pool_release(&doc->animation_pool, record); }

void release_record(UiDocument* doc, KeyframeAnimation* record, const ComputedStyle* showing) {
    keep_transform_list(doc, showing, record->written_transform);
    free_record(doc, record);
}

void release_transition(UiDocument* doc, UiAnimationState* state, uint16_t i, const ComputedStyle* showing) {
    TransitionEntry* entry = state->transitions[i];
    keep_transform_list(doc, showing, &entry->current.transform);
    pool_release(&doc->animation_pool, entry);
    std::memmove(state->transitions + i, state->transitions + i + 1,
                 sizeof(TransitionEntry*) * (state->transition_count - i - 1));
    --state->transition_count;
}

void release_all(UiDocument* doc, UiNode* element, const ComputedStyle* showing) {
    UiAnimationState* state = element->animation;
    if (!state) return;
    while (state->transition_count) release_transition(doc, state, state->transition_count - 1, showing);
    for (uint16_t i = 0; i < state->animation_count; ++i) release_record(doc, state->animations[i], showing);
    state->animation_count = 0;
    node_free_animations(element);
}

bool has_transition(const UiAnimationState* state, PropertyId property) {
    for (uint16_t i = 0; state && i < state->transition_count; ++i)
        if (state->transitions[i]->property == property) return true;
    return false;
}

const TransitionSpec* transition_for(const ComputedStyle* style, PropertyId property) {
    const TransitionSpec* found = nullptr;
    for (uint16_t i = 0; i < style->transition_count; ++i)
        if (style->transitions[i].property == -1 || style->transitions[i].property == property)
            found = &style->transitions[i];
    return found;
}

TransitionEntry* append_transition(UiNode* element) {
    UiAnimationState* state = node_animation_state(element, true);
    if (!state) return nullptr;
    if (state->transition_count == state->transition_capacity) {
        if (state->transition_capacity >= UINT16_MAX / 2) return nullptr;
        const uint16_t capacity =
            state->transition_capacity ? static_cast<uint16_t>(state->transition_capacity * 2) : FIRST_TRANSITION_CAPACITY;
        void* grown = pool_grow(&element->document->animation_pool, state->transitions,
                                sizeof(TransitionEntry*) * state->transition_capacity, sizeof(TransitionEntry*) * capacity);
        if (!grown) return nullptr;
        state->transitions = static_cast<TransitionEntry**>(grown);
        state->transition_capacity = capacity;
    }
    auto* entry = static_cast<TransitionEntry*>(pool_calloc(&element->document->animation_pool, sizeof(TransitionEntry)));
    if (entry) state->transitions[state->transition_count++] = entry;
    return entry;
}

int keyframe_progress(const KeyframeAnimation* r, double now, float* p) {
    double a = now - r->start - r->delay;
    if (a < 0) {
        *p = 0;
        return WAITING;
    }
    if (!(r->duration > 0)) {
        *p = 1;
        return FINISHED;
    }
    a /= r->duration;
    const double whole = std::floor(a);
    if (r->iterations >= 0 && whole >= r->iterations) {
        const double last = r->iterations <= 0 ? 0 : std::trunc(r->iterations - 1.0);
        *p = r->alternate && std::fmod(last, 2.0) == 1.0 ? 0.0f : 1.0f;
        return FINISHED;
    }
    float fraction = static_cast<float>(a - whole);
    if (r->alternate && std::fmod(whole, 2.0) == 1.0) fraction = 1 - fraction;
    *p = fraction;
    return RUNNING;
}

uint8_t record_marks(const KeyframeAnimation* r) {
    uint8_t marks = 0;
    for (uint8_t k = 0; k < r->property_count; ++k) marks |= marks_of(animatable_index(r->properties[k]));
    return marks;
}

void write_record_value(KeyframeAnimation* r, ComputedStyle* style, int index, const AnimatedValue* value) {
    if (ANIMATABLE_PROPERTIES[index].kind == ANIMATED_TRANSFORM) {
        // The record's own list, so that the style never shows a temporary.
        *r->written_transform = value->transform;
        style->transform_count = r->written_transform->count;
        style->transforms = r->written_transform->count ? r->written_transform->functions : nullptr;
        return;
    }
    write_animated_value(style, index, value);
}

// Keyframe f's value of entry k; f < 0 is the base value.
void load_keyframe_value(const KeyframeAnimation* r, int f, uint32_t k, AnimatedValue* out) {
    const AnimatedScalar& v = f < 0 ? r->base[k] : r->values[static_cast<uint32_t>(f) * r->property_count + k];
    out->kind = v.kind;
    out->number = v.number;
    out->length = v.length;
    out->color = v.color;
    if (static_cast<int>(k) == r->transform_slot)
        out->transform = r->transform_lists[f + 1];
    else
        out->transform.count = 0;
}

void store_keyframe_value(KeyframeAnimation* r, int f, uint32_t k, const AnimatedValue& in) {
    AnimatedScalar& v = f < 0 ? r->base[k] : r->values[static_cast<uint32_t>(f) * r->property_count + k];
    v.kind = in.kind;
    v.number = in.number;
    v.length = in.length;
    v.color = in.color;
    if (static_cast<int>(k) == r->transform_slot) r->transform_lists[f + 1] = in.transform;
}

void apply_keyframe_animation(KeyframeAnimation* r, ComputedStyle* style, float x, bool restore) {
    const uint32_t pc = r->property_count;
    for (uint32_t k = 0; k < pc; ++k) {
        const int index = animatable_index(r->properties[k]);
        if (restore) {
            AnimatedValue base;
            load_keyframe_value(r, -1, k, &base);
            write_record_value(r, style, index, &base);
            continue;
        }
        int low = -1, high = -1;
        for (uint32_t f = 0; f < r->frame_count; ++f) {
            if (!r->present[f * pc + k]) continue;
            if (r->offsets[f] <= x) low = static_cast<int>(f);
            if (r->offsets[f] >= x && (high < 0 || r->offsets[f] <= r->offsets[high])) high = static_cast<int>(f);
        }
        AnimatedValue from, to;
        load_keyframe_value(r, low, k, &from);
        load_keyframe_value(r, high, k, &to);
        const AnimatedValue* a = &from;
        const AnimatedValue* b = &to;
        const float a_offset = low < 0 ? 0.0f : r->offsets[low];
        const float b_offset = high < 0 ? 1.0f : r->offsets[high];
        const float local = b_offset == a_offset ? 1.0f : (x - a_offset) / (b_offset - a_offset);
        const float eased = timing_function_eval(&r->timing, local);
        AnimatedValue value;
        if (values_interpolable(index, a, b))
            interpolate_value(index, a, b, eased, &value);
        else
            value = eased < 0.5f ? *a : *b;
        write_record_value(r, style, index, &value);
    }
}

// The record of one animation entry, or null when its keyframes are missing,
// declare nothing animatable or memory ran out.
KeyframeAnimation* build_keyframe_animation(UiDocument* doc, UiNode* element, const ComputedStyle* style,
                                            const AnimationSpec& spec, ComputedStyle* initial, bool* initial_ready) {
    const Keyframes* rule = doc->author_sheet ? style_sheet_find_keyframes(doc->author_sheet, spec.name) : nullptr;
    if (!rule || rule->frame_count == 0 || rule->frame_count > MAX_KEYFRAMES) return nullptr;
    PropertyId properties[MAX_ANIMATED_PROPERTIES];
    uint32_t pc = 0;
    int transform_slot = -1;
    for (uint32_t f = 0; f < rule->frame_count; ++f) {
        const Keyframe& frame = rule->frames[f];
        for (uint16_t d = 0; d < frame.declaration_count && pc < MAX_ANIMATED_PROPERTIES; ++d) {
            const PropertyId id = frame.declarations[d].property;
            if (animatable_index(id) < 0 || std::find(properties, properties + pc, id) != properties + pc) continue;
            if (id == PROP_TRANSFORM) transform_slot = static_cast<int>(pc);
            properties[pc++] = id;
        }
    }
    if (pc == 0) return nullptr;
    const uint32_t fc = rule->frame_count;
    // One block: the record, base and keyframe values, the transform lists
    // (the written one, the base one and one per keyframe), offsets and
    // present flags. Lists are kept only when transform animates.
    const bool transform = transform_slot >= 0;
    const size_t values_bytes = sizeof(AnimatedScalar) * pc * (fc + 1);
    const size_t transform_bytes = transform ? sizeof(AnimatedTransform) * (fc + 2) : 0;
    const size_t bytes = sizeof(KeyframeAnimation) + values_bytes + transform_bytes + sizeof(float) * fc + size_t{fc} * pc;
    // Only the record and the present flags need zeros: every value read is
    // written first, so the block is not cleared whole.
    auto* block = static_cast<unsigned char*>(pool_alloc(&doc->animation_pool, bytes));
    if (!block) return nullptr;
    std::memset(block, 0, sizeof(KeyframeAnimation));
    auto* r = reinterpret_cast<KeyframeAnimation*>(block);
    unsigned char* at = block + sizeof(KeyframeAnimation);
    // Transform lists first: the block's start keeps them aligned.
    r->written_transform = transform ? reinterpret_cast<AnimatedTransform*>(at) : nullptr;
    r->transform_lists = transform ? r->written_transform + 1 : nullptr;
    r->transform_slot = static_cast<int8_t>(transform_slot);
    if (r->written_transform) r->written_transform->count = 0;
    at += transform_bytes;
    r->base = reinterpret_cast<AnimatedScalar*>(at);
    r->values = r->base + pc;
    at += values_bytes;
    r->offsets = reinterpret_cast<float*>(at);
    at += sizeof(float) * fc;
    r->present = at;
    std::memset(r->present, 0, size_t{fc} * pc);

    r->name = spec.name;
    r->duration = spec.duration;
    r->delay = spec.delay;
    r->timing = spec.timing;
    r->iterations = spec.iterations;
    r->alternate = spec.alternate;
    r->fill_forwards = spec.fill_forwards;
    r->property_count = static_cast<uint8_t>(pc);
    r->frame_count = fc;
    std::copy(properties, properties + pc, r->properties);
    AnimatedValue read;
    for (uint32_t k = 0; k < pc; ++k) {
        read_animated_value(style, animatable_index(properties[k]), &read);
        store_keyframe_value(r, -1, k, read);
    }
    for (uint32_t f = 0; f < fc; ++f) {
        const Keyframe& frame = rule->frames[f];
        r->offsets[f] = frame.offset;
        ComputedStyle copy = *style;
        // One initial style for all the element's keyframes.
        if (!*initial_ready) {
            computed_style_init(initial, doc);
            *initial_ready = true;
        }
        style_apply_declarations_over(doc, element, &copy, initial, frame.declarations, frame.declaration_count);
        for (uint16_t d = 0; d < frame.declaration_count; ++d) {
            const PropertyId id = frame.declarations[d].property;
            const PropertyId* slot = std::find(properties, properties + pc, id);
            if (slot == properties + pc) continue;
            const uint32_t k = static_cast<uint32_t>(slot - properties);
            r->present[f * pc + k] = 1;
            read_animated_value(&copy, animatable_index(id), &read);
            store_keyframe_value(r, static_cast<int>(f), k, read);
        }
    }
    return r;
}

bool same_animation(const KeyframeAnimation* a, const KeyframeAnimation* b) {
    return a->name == b->name && a->duration == b->duration && a->delay == b->delay &&
           a->iterations == b->iterations && a->alternate == b->alternate;
}

void update_keyframe_animations(UiDocument* doc, UiNode* element, const ComputedStyle* old, ComputedStyle* style) {
    UiAnimationState* state = element->animation;
    if (style->animation_count == 0) {
        if (!state) return;
        for (uint16_t i = 0; i < state->animation_count; ++i) release_record(doc, state->animations[i], old);
        state->animation_count = 0;
        return;
    }
    const double now = doc->event_time;
    KeyframeAnimation* built[MAX_KEYFRAME_ANIMATIONS];
    uint32_t count = 0;
    ComputedStyle initial;
    bool initial_ready = false;
    for (uint16_t i = 0; i < style->animation_count && count < MAX_KEYFRAME_ANIMATIONS; ++i) {
        const AnimationSpec& spec = style->animations[i];
        if (!spec.name) continue;
        KeyframeAnimation* r = build_keyframe_animation(doc, element, style, spec, &initial, &initial_ready);
        if (!r) continue;
        r->start = now;
        // An unchanged animation continues across restyles.
        for (uint16_t j = 0; state && j < state->animation_count; ++j) {
            KeyframeAnimation* previous = state->animations[j];
            if (!previous || !same_animation(previous, r)) continue;
            r->start = previous->start;
            r->finished = previous->finished;
            release_record(doc, previous, old);
            state->animations[j] = nullptr;
            break;
        }
        built[count++] = r;
    }
    if (state) {
        for (uint16_t j = 0; j < state->animation_count; ++j)
            if (state->animations[j]) release_record(doc, state->animations[j], old);
        state->animation_count = 0;
    }
    if (count == 0) return;
    if (!state) state = node_animation_state(element, true);
    if (!state) {
        for (uint32_t i = 0; i < count; ++i) free_record(doc, built[i]);
        return;
    }
    std::copy(built, built + count, state->animations);
    state->animation_count = static_cast<uint16_t>(count);
    for (uint32_t i = 0; i < count; ++i) {
        KeyframeAnimation* r = built[i];
        float p;
        const int progress = keyframe_progress(r, now, &p);
        if (progress == RUNNING || (progress == FINISHED && r->fill_forwards)) apply_keyframe_animation(r, style, p, false);
    }
}

bool displayed(const UiNode* element, const ComputedStyle* style) {
    if (style->display == DISPLAY_NONE) return false;
    for (const UiNode* p = element->parent; p && p->kind == NODE_ELEMENT; p = p->parent)
        if (p->style && p->style->display == DISPLAY_NONE) return false;
    return true;
}

}  // namespace

UiAnimationState* node_animation_state(UiNode* element, bool create) {
    if (!element || element->animation || !create) return element ? element->animation : nullptr;
    UiDocument* doc = element->document;
    if (doc->animated_count == doc->animated_capacity) {
        const uint32_t capacity = doc->animated_capacity ? doc->animated_capacity * 2 : FIRST_ANIMATED_CAPACITY;
        void* grown = ui_realloc(doc->animated, sizeof(UiNode*) * capacity);
        if (!grown) return nullptr;
        doc->animated = static_cast<UiNode**>(grown);
        doc->animated_capacity = capacity;
    }
    auto* state = static_cast<UiAnimationState*>(pool_calloc(&doc->animation_pool, sizeof(UiAnimationState)));
    if (!state) return nullptr;
    state->list_index = doc->animated_count;
    doc->animated[doc->animated_count++] = element;
    element->animation = state;
    return state;
}

void node_free_animations(UiNode* element) {
    UiAnimationState* state = element ? element->animation : nullptr;
    if (!state) return;
    UiDocument* doc = element->document;
    Pool* pool = &doc->animation_pool;
    for (uint16_t i = 0; i < state->transition_count; ++i) pool_release(pool, state->transitions[i]);
    pool_release(pool, state->transitions);
    for (uint16_t i = 0; i < state->animation_count; ++i) free_record(doc, state->animations[i]);
    const uint32_t index = state->list_index;
    if (index < doc->animated_count && doc->animated[index] == element) {
        UiNode* last = doc->animated[--doc->animated_count];
        doc->animated[index] = last;
        last->animation->list_index = index;
    }
    pool_release(pool, state);
    element->animation = nullptr;
}

void animate_style_change(UiDocument* doc, UiNode* element, const ComputedStyle* old, ComputedStyle* style) {
    if (!doc || !element || !style) return;
    // Ordinary restyles: nothing runs and nothing can start.
    if (!element->animation && style->animation_count == 0 && (!old || style->transition_count == 0)) return;
    if (!displayed(element, style)) {
        release_all(doc, element, old);
        return;
    }
    const double now = doc->event_time;
    if (UiAnimationState* state = element->animation) {
        for (uint16_t i = 0; i < state->transition_count;) {
            TransitionEntry* entry = state->transitions[i];
            const int index = animatable_index(entry->property);
            AnimatedValue target;
            read_animated_value(style, index, &target);
            if (!values_equal(index, &target, &entry->to)) {
                entry->from = entry->current;
                entry->to = target;
                entry->start = now;
                if (!values_interpolable(index, &entry->from, &entry->to)) {
                    release_transition(doc, state, i, old);
                    continue;
                }
            }
            // A restyle never shows a jump to the target.
            write_animated_value(style, index, &entry->current);
            ++i;
        }
    }
    if (old && style->transition_count) {
        for (int index = 0; index < ANIMATABLE_COUNT; ++index) {
            const PropertyId property = ANIMATABLE_PROPERTIES[index].property;
            // Most properties do not change: nothing is built for them.
            if (style_values_equal(old, style, index) || has_transition(element->animation, property)) continue;
            AnimatedValue from, to;
            read_animated_value(old, index, &from);
            read_animated_value(style, index, &to);
            if (values_equal(index, &from, &to) || !values_interpolable(index, &from, &to)) continue;
            const TransitionSpec* spec = transition_for(style, property);
            if (!spec || (!(spec->duration > 0) && !(spec->delay > 0))) continue;
            TransitionEntry* entry = append_transition(element);
            if (!entry) return;
            entry->property = property;
            entry->start = now;
            entry->duration = spec->duration;
            entry->delay = spec->delay;
            entry->timing = spec->timing;
            entry->from = from;
            entry->to = to;
            entry->current = from;
            write_animated_value(style, index, &entry->current);
        }
    }
    update_keyframe_animations(doc, element, old, style);
    UiAnimationState* state = element->animation;
    if (state && state->transition_count == 0 && state->animation_count == 0) node_free_animations(element);
}

int animations_tick(UiDocument* doc, double now) {
    if (!doc) return 0;
    doc->event_time = now;
    document_update_styles(doc);
    int running = 0;
    double earliest = std::numeric_limits<double>::infinity();
    for (uint32_t i = 0; i < doc->animated_count;) {
        UiNode* element = doc->animated[i];
        UiAnimationState* state = element->animation;
        ComputedStyle* style = element->style;
        if (!style) {
            node_free_animations(element);  // the last element takes this slot
            continue;
        }
        uint8_t marks = 0;
        for (uint16_t j = 0; j < state->transition_count;) {
            TransitionEntry* e = state->transitions[j];
            const int index = animatable_index(e->property);
            const double elapsed = now - e->start - e->delay;
            if (elapsed >= 0) {
                const double p = e->duration > 0 ? elapsed / e->duration : 1.0;
                if (p >= 1) {
                    e->current = e->to;
                    write_animated_value(style, index, &e->current);
                    marks |= marks_of(index);
                    // The style keeps the final list after the entry is gone.
                    if (keep_transform_list(doc, style, &e->current.transform)) {
                        release_transition(doc, state, j, nullptr);
                        continue;
                    }
                } else {
                    interpolate_value(index, &e->from, &e->to, timing_function_eval(&e->timing, static_cast<float>(p)),
                                      &e->current);
                    write_animated_value(style, index, &e->current);
                    marks |= marks_of(index);
                }
            }
            ++running;
            earliest = std::min(earliest, next_step_time(&e->timing, e->duration, e->delay, e->start, now, nullptr, 0));
            ++j;
        }
        for (uint16_t j = 0; j < state->animation_count; ++j) {
            KeyframeAnimation* r = state->animations[j];
            float p;
            const int progress = keyframe_progress(r, now, &p);
            if (progress == RUNNING) {
                apply_keyframe_animation(r, style, p, false);
                marks |= record_marks(r);
            } else if (progress == FINISHED && !r->finished) {
                r->finished = 1;
                apply_keyframe_animation(r, style, p, !r->fill_forwards);
                marks |= record_marks(r);
            }
            if (progress != FINISHED) {
                ++running;
                earliest = std::min(earliest,
                                    next_step_time(&r->timing, r->duration, r->delay, r->start, now, r->offsets, r->frame_count));
            }
        }
        if (marks) node_invalidate(element, marks);
        if (state->transition_count == 0 && state->animation_count == 0) {
            node_free_animations(element);
            continue;
        }
        ++i;
    }
    doc->next_frame_delay = running == 0 || !(earliest > now) ? 0.0f : static_cast<float>(earliest - now);
    return running;
}

}  // namespace varnikui
