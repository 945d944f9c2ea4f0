// Transitions and keyframe animations: the animatable properties, their
// values and interpolation, timing functions, and the per-element state the
// frame cycle advances.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/atoms.hpp"
#include "css/values.hpp"
#include "events/animation.hpp"
#include "style/computed_style.hpp"

namespace varnikui {

struct UiDocument;
struct UiNode;

enum AnimatedKind : uint8_t {
    ANIMATED_NUMBER = 0,
    ANIMATED_LENGTH = 1,
    ANIMATED_COLOR = 2,
    ANIMATED_TRANSFORM = 3,
};

struct AnimatableProperty {
    PropertyId property;
    uint8_t kind;  // AnimatedKind
    uint8_t relayout;
    uint8_t restyle;  // inherited by descendants
    uint16_t offset;  // of the field in ComputedStyle; unused for transforms
};

constexpr int ANIMATABLE_COUNT = 42;
extern const AnimatableProperty ANIMATABLE_PROPERTIES[ANIMATABLE_COUNT];
// The row of a property, -1 when it does not animate.
int animatable_index(PropertyId id);

// As many functions as a computed transform list holds.
constexpr uint16_t ANIMATED_TRANSFORM_MAX = 16;

struct AnimatedTransform {
    TransformFn functions[ANIMATED_TRANSFORM_MAX];
    uint16_t count;
};

struct AnimatedValue {
    uint8_t kind;  // AnimatedKind
    float number;
    CssLength length;
    CssColor color;
    AnimatedTransform transform;
};

// A value without its transform list: what a keyframe keeps for every
// property but transform.
struct AnimatedScalar {
    uint8_t kind;  // AnimatedKind
    float number;
    CssLength length;
    CssColor color;
};

struct TransitionEntry {
    PropertyId property;
    double start;  // document time
    float duration;
    float delay;
    TimingFunction timing;
    AnimatedValue from;
    AnimatedValue to;
    // A style that shows a running transform points at current's list, so
    // each entry is its own allocation that never moves.
    AnimatedValue current;
};

constexpr uint32_t MAX_KEYFRAME_ANIMATIONS = 8;
constexpr uint32_t MAX_ANIMATED_PROPERTIES = 16;

struct KeyframeAnimation {
    Atom name;
    double start;
    float duration;
    float delay;
    TimingFunction timing;
    float iterations;  // negative: infinite
    uint8_t alternate;
    uint8_t fill_forwards;
    uint8_t finished;
    uint8_t property_count;
    PropertyId properties[MAX_ANIMATED_PROPERTIES];
    AnimatedScalar* base;  // per property
    uint32_t frame_count;
    float* offsets;  // per keyframe, ascending
    // property_count entries per keyframe: present flag and value.
    uint8_t* present;
    AnimatedScalar* values;
    // Only transform, when it animates, keeps lists: the base one, then one
    // per keyframe.
    int8_t transform_slot;  // its entry in properties, -1 when not animated
    AnimatedTransform* transform_lists;
    // The list a style shows while this animation writes a transform.
    AnimatedTransform* written_transform;
};

struct UiAnimationState {
    TransitionEntry** transitions;
    uint16_t transition_count;
    uint16_t transition_capacity;
    KeyframeAnimation* animations[MAX_KEYFRAME_ANIMATIONS];
    uint16_t animation_count;
    uint32_t list_index;  // in the document's animated list
};

// The state of the element, created and put on the document's list when
// `create` is set; null when there is none or memory ran out. The state, its
// transitions and its animations' records are blocks of the document's
// animation pool.
UiAnimationState* node_animation_state(UiNode* element, bool create);

float cubic_bezier_solve(float x1, float y1, float x2, float y2, float x);
float timing_function_eval(const TimingFunction* timing, float progress);

void read_animated_value(const ComputedStyle* style, int index, AnimatedValue* value);
// The property holds the same value in both styles (read_animated_value of
// each would compare equal), without building the values.
bool style_values_equal(const ComputedStyle* a, const ComputedStyle* b, int index);
// A transform list is written by pointer: the value must outlive the style's
// use of it.
void write_animated_value(ComputedStyle* style, int index, const AnimatedValue* value);
bool values_interpolable(int index, const AnimatedValue* a, const AnimatedValue* b);
bool values_equal(int index, const AnimatedValue* a, const AnimatedValue* b);
void interpolate_value(int index, const AnimatedValue* from, const AnimatedValue* to, float p, AnimatedValue* out);
CssColor lerp_colour_premultiplied(CssColor from, CssColor to, float p);

// The document time at which the next frame is needed; offsets are the
// keyframe offsets of an animation (null for a transition).
double next_step_time(const TimingFunction* timing, float duration, float delay, double start, double now,
                      const float* offsets, uint32_t offset_count);

}  // namespace varnikui
