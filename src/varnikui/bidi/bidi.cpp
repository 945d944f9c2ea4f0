#include "bidi/bidi.hpp"

#include <cstring>
#include <initializer_list>

#include "core/alloc.hpp"
#include "text/utf8.hpp"

namespace varnikui {
namespace {

constexpr uint32_t kBmpTable[] = {
#include "bidi/bidi_table.inc"
};

constexpr uint16_t kBrackets[][2] = {
    {0x0028, 0x0029}, {0x005B, 0x005D}, {0x007B, 0x007D}, {0x0F3A, 0x0F3B}, {0x0F3C, 0x0F3D},
    {0x169B, 0x169C}, {0x2045, 0x2046}, {0x207D, 0x207E}, {0x208D, 0x208E}, {0x2308, 0x2309},
    {0x230A, 0x230B}, {0x2768, 0x2769}, {0x276A, 0x276B}, {0x276C, 0x276D}, {0x276E, 0x276F},
    {0x2770, 0x2771}, {0x2772, 0x2773}, {0x2774, 0x2775}, {0x27C5, 0x27C6}, {0x27E6, 0x27E7},
    {0x27E8, 0x27E9}, {0x27EA, 0x27EB}, {0x27EC, 0x27ED}, {0x27EE, 0x27EF}, {0x2983, 0x2984},
    {0x2985, 0x2986}, {0x2987, 0x2988}, {0x2989, 0x298A}, {0x298B, 0x298C}, {0x298D, 0x2990},
    {0x298F, 0x298E}, {0x2991, 0x2992}, {0x2993, 0x2994}, {0x2995, 0x2996}, {0x2997, 0x2998},
    {0x29D8, 0x29D9}, {0x29DA, 0x29DB}, {0x29FC, 0x29FD}, {0x2E22, 0x2E23}, {0x2E24, 0x2E25},
    {0x2E26, 0x2E27}, {0x2E28, 0x2E29}, {0x3008, 0x3009}, {0x300A, 0x300B}, {0x300C, 0x300D},
    {0x300E, 0x300F}, {0x3010, 0x3011}, {0x3014, 0x3015}, {0x3016, 0x3017}, {0x3018, 0x3019},
    {0x301A, 0x301B}, {0xFE59, 0xFE5A}, {0xFE5B, 0xFE5C}, {0xFE5D, 0xFE5E}, {0xFF08, 0xFF09},
    {0xFF3B, 0xFF3D}, {0xFF5B, 0xFF5D}, {0xFF5F, 0xFF60}, {0xFF62, 0xFF63}, {0, 0},
};

constexpr int kMaxDepth = 125;
constexpr int kBracketStack = 63;
constexpr int kMaxPairs = 64;

uint32_t canonical_bracket(uint32_t cp) {
    if (cp == 0x2329) return 0x3008;
    if (cp == 0x232A) return 0x3009;
    return cp;
}

bool is_isolate_initiator(int c) { return c == BIDI_LRI || c == BIDI_RLI || c == BIDI_FSI; }
bool is_neutral(int c) {
    return c == BIDI_B || c == BIDI_S || c == BIDI_WS || c == BIDI_ON || is_isolate_initiator(c) ||
           c == BIDI_PDI;
}
// L stays L; R, AL, EN and AN count as R; anything else is -1.
int strong_direction(int c) {
    if (c == BIDI_L) return BIDI_L;
    if (c == BIDI_R || c == BIDI_AL || c == BIDI_EN || c == BIDI_AN) return BIDI_R;
    return -1;
}

// One class of a first-strong scan: 0 for L, 1 for R or AL outside isolates,
// else -1; isolates nest, an unmatched PDI does not go below zero.
int first_strong_step(int c, int& nesting) {
    if (is_isolate_initiator(c)) {
        ++nesting;
    } else if (c == BIDI_PDI) {
        if (nesting > 0) --nesting;
    } else if (nesting == 0) {
        if (c == BIDI_L) return 0;
        if (c == BIDI_R || c == BIDI_AL) return 1;
    }
    return -1;
}

// Working arrays of one call, carved from a single block.
struct BidiRunContext {
    const uint32_t* code_points;
    const uint8_t* input;
    int32_t* classes;    // working classes the rules rewrite
    int32_t* matching;   // matching PDI of an initiator, its initiator for a PDI, or -1
    int32_t* kept;       // positions left after removing BN
    int32_t* run_of;     // run index of a kept position (by index into kept)
    int32_t* run_start;  // first kept index of each run
    int32_t* run_next;   // run continuing this one across an isolate, or -1
    int32_t* sequence;   // positions of the sequence being resolved
    int32_t* stack;      // scratch stack
    uint8_t* levels;
    uint8_t* continued;  // run continues another one
};

void resolve_brackets(BidiRunContext& ctx, const int32_t* seq, int n, int embedding, int sos) {
    int32_t open_stack[kBracketStack][2];
    int depth = 0;
    int32_t pairs[kMaxPairs][2];
    int pair_count = 0;
    for (int k = 0; k < n && pair_count < kMaxPairs; ++k) {
        int p = seq[k];
        if (ctx.classes[p] != BIDI_ON) continue;
        uint32_t cp = canonical_bracket(ctx.code_points[p]);
        uint32_t closing = bidi_closing_bracket(cp);
        if (closing != 0) {
            if (depth == kBracketStack) break;
            open_stack[depth][0] = static_cast<int32_t>(closing);
            open_stack[depth][1] = k;
            ++depth;
        } else if (bidi_is_closing_bracket(cp)) {
            for (int s = depth - 1; s >= 0; --s) {
                if (static_cast<uint32_t>(open_stack[s][0]) == cp) {
                    pairs[pair_count][0] = open_stack[s][1];
                    pairs[pair_count][1] = k;
                    ++pair_count;
                    depth = s;
                    break;
                }
            }
        }
    }
    // Insertion sort by opening position: at most 64 pairs.
    for (int i = 1; i < pair_count; ++i) {
        int32_t a = pairs[i][0], b = pairs[i][1];
        int j = i - 1;
        for (; j >= 0 && pairs[j][0] > a; --j) {
            pairs[j + 1][0] = pairs[j][0];
            pairs[j + 1][1] = pairs[j][1];
        }
        pairs[j + 1][0] = a;
        pairs[j + 1][1] = b;
    }
    for (int i = 0; i < pair_count; ++i) {
        int open = pairs[i][0], close = pairs[i][1];
        bool found_embedding = false, found_strong = false;
        for (int k = open + 1; k < close; ++k) {
            int d = strong_direction(ctx.classes[seq[k]]);
            if (d < 0) continue;
            found_strong = true;
            if (d == embedding) {
                found_embedding = true;
                break;
            }
        }
        int direction = -1;
        if (found_embedding) {
            direction = embedding;
        } else if (found_strong) {
            direction = sos;
            for (int k = open - 1; k >= 0; --k) {
                int d = strong_direction(ctx.classes[seq[k]]);
                if (d >= 0) {
                    direction = d;
                    break;
                }
            }
        }
        if (direction < 0) continue;
        for (int edge : {open, close}) {
            ctx.classes[seq[edge]] = direction;
            for (int k = edge + 1; k < n && ctx.input[seq[k]] == BIDI_NSM; ++k)
                ctx.classes[seq[k]] = direction;
        }
    }
}

void resolve_sequence(BidiRunContext& ctx, const int32_t* seq, int n, int sos, int eos) {
    int32_t* c = ctx.classes;
    int embedding = ctx.levels[seq[0]] & 1;
    // W1
    for (int k = 0; k < n; ++k) {
        if (c[seq[k]] != BIDI_NSM) continue;
        if (k == 0) {
            c[seq[k]] = sos;
        } else {
            int prev = c[seq[k - 1]];
            c[seq[k]] = (is_isolate_initiator(prev) || prev == BIDI_PDI) ? BIDI_ON : prev;
        }
    }
    // W2, W3
    int last_strong = sos;
    for (int k = 0; k < n; ++k) {
        int& x = c[seq[k]];
        if (x == BIDI_L || x == BIDI_R || x == BIDI_AL) last_strong = x;
        else if (x == BIDI_EN && last_strong == BIDI_AL) x = BIDI_AN;
    }
    for (int k = 0; k < n; ++k)
        if (c[seq[k]] == BIDI_AL) c[seq[k]] = BIDI_R;
    // W4
    for (int k = 1; k + 1 < n; ++k) {
        int x = c[seq[k]], before = c[seq[k - 1]], after = c[seq[k + 1]];
        if (x == BIDI_ES && before == BIDI_EN && after == BIDI_EN) c[seq[k]] = BIDI_EN;
        else if (x == BIDI_CS && before == BIDI_EN && after == BIDI_EN) c[seq[k]] = BIDI_EN;
        else if (x == BIDI_CS && before == BIDI_AN && after == BIDI_AN) c[seq[k]] = BIDI_AN;
    }
    // W5
    for (int k = 0; k < n;) {
        if (c[seq[k]] != BIDI_ET) {
            ++k;
            continue;
        }
        int end = k;
        while (end < n && c[seq[end]] == BIDI_ET) ++end;
        bool next_to_en = (k > 0 && c[seq[k - 1]] == BIDI_EN) || (end < n && c[seq[end]] == BIDI_EN);
        if (next_to_en)
            for (int j = k; j < end; ++j) c[seq[j]] = BIDI_EN;
        k = end;
    }
    // W6
    for (int k = 0; k < n; ++k) {
        int x = c[seq[k]];
        if (x == BIDI_ES || x == BIDI_ET || x == BIDI_CS) c[seq[k]] = BIDI_ON;
    }
    // W7
    last_strong = sos;
    for (int k = 0; k < n; ++k) {
        int& x = c[seq[k]];
        if (x == BIDI_L || x == BIDI_R) last_strong = x;
        else if (x == BIDI_EN && last_strong == BIDI_L) x = BIDI_L;
    }
    if (ctx.code_points) resolve_brackets(ctx, seq, n, embedding, sos);
    // N1, N2
    for (int k = 0; k < n;) {
        if (!is_neutral(c[seq[k]])) {
            ++k;
            continue;
        }
        int end = k;
        while (end < n && is_neutral(c[seq[end]])) ++end;
        int before = k > 0 ? strong_direction(c[seq[k - 1]]) : sos;
        int after = end < n ? strong_direction(c[seq[end]]) : eos;
        int direction = (before == after && before >= 0) ? before : embedding;
        for (int j = k; j < end; ++j) c[seq[j]] = direction;
        k = end;
    }
}

}  // namespace

BidiClass bidi_class(uint32_t cp) {
    if (cp > 0xFFFF) {
        if (cp >= 0x10800 && cp <= 0x10FFF) return BIDI_R;
        if (cp >= 0x1E800 && cp <= 0x1EFFF) return BIDI_R;
        if (cp >= 0x1D7CE && cp <= 0x1D7FF) return BIDI_EN;
        if (cp >= 0x1F000 && cp <= 0x1F0FF) return BIDI_ON;
        if (cp >= 0x1F300 && cp <= 0x1FAFF) return BIDI_ON;
        if (cp >= 0xE0000 && cp <= 0xE007F) return BIDI_BN;
        if (cp >= 0xE0100 && cp <= 0xE01EF) return BIDI_NSM;
        return BIDI_L;
    }
    size_t lo = 0, hi = sizeof(kBmpTable) / sizeof(kBmpTable[0]);
    while (hi - lo > 1) {
        size_t mid = (lo + hi) / 2;
        if ((kBmpTable[mid] >> 8) <= cp) lo = mid;
        else hi = mid;
    }
    return static_cast<BidiClass>(kBmpTable[lo] & 0xFF);
}

uint32_t bidi_closing_bracket(uint32_t cp) {
    cp = canonical_bracket(cp);
    for (int i = 0; kBrackets[i][0] != 0; ++i)
        if (kBrackets[i][0] == cp) return kBrackets[i][1];
    return 0;
}

bool bidi_is_closing_bracket(uint32_t cp) {
    cp = canonical_bracket(cp);
    for (int i = 0; kBrackets[i][0] != 0; ++i)
        if (kBrackets[i][1] == cp) return true;
    return false;
}

int bidi_first_strong(const uint8_t* classes, int start, int end) {
    int nesting = 0;
    for (int i = start; i < end; ++i) {
        int d = first_strong_step(classes[i], nesting);
        if (d >= 0) return d;
    }
    return -1;
}

int bidi_resolve_levels(const uint8_t* classes, const uint32_t* code_points, int count, int mode,
                        uint8_t* levels) {
    int paragraph = mode == BIDI_MODE_RTL ? 1 : 0;
    if (mode == BIDI_MODE_FIRST_STRONG) paragraph = bidi_first_strong(classes, 0, count) == 1 ? 1 : 0;
    if (count < 1) return paragraph;
    size_t n = static_cast<size_t>(count);
    auto* block = static_cast<unsigned char*>(ui_malloc(n * 33));
    if (!block) {
        std::memset(levels, paragraph, n);
        return -1;
    }
    BidiRunContext ctx{};
    ctx.code_points = code_points;
    ctx.input = classes;
    ctx.levels = levels;
    int32_t* ints = reinterpret_cast<int32_t*>(block);
    ctx.classes = ints;
    ctx.matching = ints + n;
    ctx.kept = ints + 2 * n;
    ctx.run_of = ints + 3 * n;
    ctx.run_start = ints + 4 * n;
    ctx.run_next = ints + 5 * n;
    ctx.sequence = ints + 6 * n;
    ctx.stack = ints + 7 * n;
    ctx.continued = block + 32 * n;
    for (int i = 0; i < count; ++i) ctx.classes[i] = classes[i];

    // Matching PDIs.
    int depth = 0;
    for (int i = 0; i < count; ++i) {
        ctx.matching[i] = -1;
        if (is_isolate_initiator(classes[i])) {
            ctx.stack[depth++] = i;
        } else if (classes[i] == BIDI_PDI && depth > 0) {
            int opener = ctx.stack[--depth];
            ctx.matching[opener] = i;
            ctx.matching[i] = opener;
        }
    }

    // Explicit levels, isolates only.
    uint8_t status_level[kMaxDepth + 2];
    bool status_isolate[kMaxDepth + 2];
    int top = 0;
    status_level[0] = static_cast<uint8_t>(paragraph);
    status_isolate[0] = false;
    int valid_isolates = 0, overflow_isolates = 0;
    for (int i = 0; i < count; ++i) {
        int c = classes[i];
        if (is_isolate_initiator(c)) {
            levels[i] = status_level[top];
            bool rtl = c == BIDI_RLI;
            if (c == BIDI_FSI) {
                int end = ctx.matching[i] >= 0 ? ctx.matching[i] : count;
                rtl = bidi_first_strong(classes, i + 1, end) == 1;
            }
            int current = status_level[top];
            int next = rtl ? ((current + 1) | 1) : ((current + 2) & ~1);
            if (next > kMaxDepth || overflow_isolates > 0) {
                ++overflow_isolates;
            } else {
                ++top;
                status_level[top] = static_cast<uint8_t>(next);
                status_isolate[top] = true;
                ++valid_isolates;
            }
        } else if (c == BIDI_PDI) {
            if (overflow_isolates > 0) {
                --overflow_isolates;
            } else if (valid_isolates > 0) {
                while (!status_isolate[top]) --top;
                --top;
                --valid_isolates;
            }
            levels[i] = status_level[top];
        } else {
            levels[i] = status_level[top];
        }
    }

    // Level runs over the characters that are not BN.
    int kept = 0;
    for (int i = 0; i < count; ++i)
        if (classes[i] != BIDI_BN) ctx.kept[kept++] = i;
    int runs = 0;
    for (int k = 0; k < kept; ++k) {
        if (k == 0 || levels[ctx.kept[k]] != levels[ctx.kept[k - 1]]) {
            ctx.run_start[runs] = k;
            ctx.run_next[runs] = -1;
            ctx.continued[runs] = 0;
            ++runs;
        }
        ctx.run_of[k] = runs - 1;
    }
    // Chain runs across isolates: kept index of each position via the stack array.
    for (int k = 0; k < kept; ++k) ctx.stack[ctx.kept[k]] = k;
    for (int r = 0; r < runs; ++r) {
        int last_k = (r + 1 < runs ? ctx.run_start[r + 1] : kept) - 1;
        int last = ctx.kept[last_k];
        if (!is_isolate_initiator(classes[last]) || ctx.matching[last] < 0) continue;
        int pdi_k = ctx.stack[ctx.matching[last]];
        int pdi_run = ctx.run_of[pdi_k];
        if (ctx.run_start[pdi_run] == pdi_k) {
            ctx.run_next[r] = pdi_run;
            ctx.continued[pdi_run] = 1;
        }
    }
    for (int r = 0; r < runs; ++r) {
        if (ctx.continued[r]) continue;
        int n_seq = 0;
        for (int q = r; q >= 0; q = ctx.run_next[q]) {
            int end = q + 1 < runs ? ctx.run_start[q + 1] : kept;
            for (int k = ctx.run_start[q]; k < end; ++k) ctx.sequence[n_seq++] = ctx.kept[k];
        }
        int first = ctx.sequence[0], last = ctx.sequence[n_seq - 1];
        int first_k = ctx.stack[first], last_k = ctx.stack[last];
        int level = levels[first];
        int before = first_k > 0 ? levels[ctx.kept[first_k - 1]] : paragraph;
        int after = (last_k + 1 < kept && !is_isolate_initiator(classes[last]))
                        ? levels[ctx.kept[last_k + 1]]
                        : paragraph;
        int last_level = levels[last];
        int sos = (level > before ? level : before) & 1;
        int eos = (last_level > after ? last_level : after) & 1;
        resolve_sequence(ctx, ctx.sequence, n_seq, sos, eos);
    }
    // I1, I2 once every sequence has its sos and eos from the explicit levels.
    for (int k = 0; k < kept; ++k) {
        int p = ctx.kept[k];
        int x = ctx.classes[p];
        if ((levels[p] & 1) == 0) {
            if (x == BIDI_R) levels[p] += 1;
            else if (x == BIDI_EN || x == BIDI_AN) levels[p] += 2;
        } else if (x == BIDI_L || x == BIDI_EN || x == BIDI_AN) {
            levels[p] += 1;
        }
    }
    for (int i = 0; i < count; ++i)
        if (classes[i] == BIDI_BN) levels[i] = i > 0 ? levels[i - 1] : static_cast<uint8_t>(paragraph);
    ui_free(block);
    return paragraph;
}

int text_first_strong_direction(const char* text, size_t length) {
    int nesting = 0;
    for (size_t i = 0; i < length;) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            ++i;
            if (nesting == 0 && ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'))) return 1;
            continue;
        }
        size_t advance = 1;
        int c = bidi_class(utf8_decode(text + i, length - i, &advance));
        i += advance;
        int d = first_strong_step(c, nesting);
        if (d >= 0) return d + 1;
    }
    return 0;
}

int text_needs_bidi(const char* text, size_t length) {
    for (size_t i = 0; i < length;) {
        if (static_cast<unsigned char>(text[i]) <= 0xD5) {
            ++i;
            continue;
        }
        size_t advance = 1;
        int c = bidi_class(utf8_decode(text + i, length - i, &advance));
        i += advance;
        if (c == BIDI_R || c == BIDI_AL || c == BIDI_AN || is_isolate_initiator(c) || c == BIDI_PDI)
            return 1;
    }
    return 0;
}

void bidi_reset_whitespace_levels(const uint8_t* classes, uint8_t* levels, int count,
                                  int paragraph_level) {
    bool trailing = true;
    for (int i = count - 1; i >= 0; --i) {
        int c = classes[i];
        if (c == BIDI_B || c == BIDI_S) {
            levels[i] = static_cast<uint8_t>(paragraph_level);
            trailing = true;
        } else if (c == BIDI_WS || c == BIDI_BN || is_isolate_initiator(c) || c == BIDI_PDI) {
            if (trailing) levels[i] = static_cast<uint8_t>(paragraph_level);
        } else {
            trailing = false;
        }
    }
}

void bidi_reorder(const uint8_t* levels, int count, int* out) {
    int highest = 0, lowest_odd = 255;
    for (int i = 0; i < count; ++i) {
        out[i] = i;
        if (levels[i] > highest) highest = levels[i];
        if ((levels[i] & 1) && levels[i] < lowest_odd) lowest_odd = levels[i];
    }
    for (int level = highest; level >= lowest_odd; --level) {
        for (int i = 0; i < count;) {
            if (levels[out[i]] < level) {
                ++i;
                continue;
            }
            int end = i;
            while (end < count && levels[out[end]] >= level) ++end;
            for (int a = i, b = end - 1; a < b; ++a, --b) {
                int t = out[a];
                out[a] = out[b];
                out[b] = t;
            }
            i = end;
        }
    }
}

}  // namespace varnikui
