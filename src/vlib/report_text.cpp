/*
 * Builds the text of a crash report and holds the helpers that keep it well-formed and within its
 * size limit. build_report gathers four sections (header, call stack, notes, modules) and passes
 * them to assemble_report, which shortens them to fit and replaces user paths when asked. The
 * notes come from one process-wide ring that except_note fills. Nothing is built until a report
 * context exists, since the header and the start tick come from it.
 */
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fmt/format.h>

#include "vlib/except_report.hpp"

#include "base/replace.hpp"
#include "vlib/thread.hpp"

namespace vlib {

namespace {

NoteRing g_notes;

// Length of a valid UTF-8 sequence at s[i], or 0.
std::size_t valid_sequence(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  // The lead byte gives the length. C0 and C1 could only start overlong forms and F5 upwards would
  // pass U+10FFFF, so they count as invalid, as does a stray continuation byte.
  std::size_t len = (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
  }
  // The second byte decides the remaining cases: after E0 or F0 a low one means an overlong form,
  // after ED a high one means a surrogate, and after F4 a high one passes U+10FFFF.
  if (len == 3 && c == 0xE0 && b(i + 1) < 0xA0) return 0;
  if (len == 3 && c == 0xED && b(i + 1) >= 0xA0) return 0;
  if (len == 4 && c == 0xF0 && b(i + 1) < 0x90) return 0;
  if (len == 4 && c == 0xF4 && b(i + 1) >= 0x90) return 0;
  return len;
}

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = valid_sequence(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string crlf_lines(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      out += "\r\n";
      // A CR LF pair is one line break; without this skip its LF would add a second.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string label(std::string_view name) { return fmt::format("{:<18}: ", name); }

}  // namespace

void NoteRing::write(std::string_view text) {
  std::uint64_t n = next_seq_.fetch_add(1, std::memory_order_acq_rel);
  // The running number picks the slot, so the newest notes overwrite the oldest once the ring has
  // gone round.
  Slot& slot = slots_[n % NOTE_SLOTS];
  std::uint8_t expected = 0;
  // A slot still held by someone else makes the note drop out rather than wait, so a writer never
  // blocks here.
  if (!slot.busy.compare_exchange_strong(expected, 1, std::memory_order_acquire)) return;
  std::size_t len = text.size() <= NOTE_BYTES ? text.size() : utf8_boundary(text, NOTE_BYTES);
  for (std::size_t i = 0; i < len; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // Control bytes, line breaks among them, become spaces, so a note stays on one line.
    slot.text[i] = c < 0x21 ? ' ' : static_cast<char>(c);
  }
  slot.len = len;
  slot.seq = n + 1;
  // The release store comes last, so whoever next acquires the slot sees text, length and number
  // complete.
  slot.busy.store(0, std::memory_order_release);
}

std::vector<std::string> NoteRing::read_all() {
  std::vector<std::string> out;
  read([&](const char* bytes, std::size_t len) { out.emplace_back(bytes, len); });
  return out;
}

NoteRing& note_ring() { return g_notes; }

void except_note(std::string_view text) { g_notes.write(text); }

// Moves a cut at n back to the start of the character it would split. For the two bytes C3 A9 and
// n = 1, text[1] is a continuation byte, so the result is 0.
std::size_t utf8_boundary(std::string_view text, std::size_t n) {
  if (n >= text.size()) return text.size();
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

std::string sanitize_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t n = valid_sequence(bytes, i);
    if (n == 0) {
      // One U+FFFD stands for each bad byte, not for each bad sequence: a cut-off E2 82 gives two.
      // The output can thus be up to three times as long as the input.
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string flatten_line(std::string_view text) {
  // The pair goes first; otherwise CR LF would turn into two separators.
  std::string joined = quillmere::replace_all_copy(text, "\r\n", " / ");
  quillmere::replace_all(joined, "\r", " / ");
  quillmere::replace_all(joined, "\n", " / ");
  std::string out(trim_unicode_space(joined));
  if (out.size() > 250) out.resize(utf8_boundary(out, 250));
  return out;
}

std::string scrub_user_paths(std::string_view text) {
  std::string out(text);
  for (const char* var : {"USERPROFILE", "HOME"}) {
    const char* v = std::getenv(var);
    // The minimum length keeps a home such as "/" from replacing every slash in the report.
    if (v && valid_utf8(v) && std::strlen(v) >= 4) quillmere::replace_all(out, v, "%USER%");
  }
  const char* name = std::getenv("USERNAME");
  if (!name || !valid_utf8(name)) name = std::getenv("USER");
  if (name && valid_utf8(name) && std::strlen(name) >= 2) {
    std::string n(name);
    // The name is replaced only between path separators, so a short one such as "al" leaves
    // ordinary words alone.
    quillmere::replace_all(out, "\\Users\\" + n + "\\", "\\Users\\%USER%\\");
    quillmere::replace_all(out, "/home/" + n + "/", "/home/%USER%/");
  }
  return out;
}

std::string assemble_report(const std::string& a, const std::string& b, const std::string& c,
                            const std::string& d, bool scrub) {
  const std::string_view m = TRUNCATION_MARKER;
  std::string out;
  // Sections are given up from the end: first d, then c as well, and at last b is cut to the room
  // left. The marker shows that something is missing.
  if (a.size() + b.size() + c.size() + d.size() <= REPORT_LIMIT) {
    out = a + b + c + d;
  } else if (a.size() + b.size() + c.size() + m.size() <= REPORT_LIMIT) {
    out = a + b + c + std::string(m);
  } else if (a.size() + b.size() + m.size() <= REPORT_LIMIT) {
    out = a + b + std::string(m);
  } else {
    // The sizes are unsigned, so a header that already fills the limit must give 0 here instead of
    // wrapping round to a huge room.
    std::size_t room = a.size() + m.size() > REPORT_LIMIT ? 0 : REPORT_LIMIT - m.size() - a.size();
    out = a + b.substr(0, utf8_boundary(b, std::min(b.size(), room))) + std::string(m);
  }
  if (scrub) out = scrub_user_paths(out);
  // Scrubbing can lengthen the text, as a two-letter name becomes the six characters of %USER%, so
  // the limit is checked again afterwards.
  if (out.size() > REPORT_LIMIT) {
    out.resize(utf8_boundary(out, REPORT_LIMIT - m.size()));
    out += m;
  }
  return out;
}

std::string build_report(std::string_view kind, std::string_view message, std::string_view location,
                         std::string_view frames) {
  const ReportContext* ctx = report_context();
  if (!ctx) return {};
  std::string a = ctx->header_head + flatten_line(message) + ctx->header_tail;
  time_t now = time(nullptr);
  tm t{};
  localtime_r(&now, &t);
  a += label("date/time") + fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}\r\n", t.tm_year + 1900, t.tm_mon + 1,
                                        t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  std::uint64_t now_ms = tick_ms();
  // Clamped to zero, because the unsigned difference would wrap if the start tick were the later
  // one.
  std::uint64_t ms = now_ms > ctx->start_tick ? now_ms - ctx->start_tick : 0;
  // Hours are not wrapped at 24. For example, 3725000 ms prints as 01:02:05.
  a += label("up time") + fmt::format("{:02}:{:02}:{:02}\r\n", ms / 3600000, (ms / 60000) % 60, (ms / 1000) % 60);
  const std::uint32_t tid = current_thread_id();
  std::string_view name = current_thread_name();
  a += label("thread id") + (name.empty() ? fmt::format("{}", tid) : fmt::format("{} ({})", tid, name)) + "\r\n";
  a += label("exception type") + std::string(kind) + "\r\n";
  if (!location.empty()) a += label("fault location") + std::string(location) + "\r\n";

  std::string b = ctx->callstack_head;
  // The thread number is in hexadecimal here but in decimal in the header.
  b += fmt::format("{} (${:04x}):\r\n", tid == ctx->main_thread_id ? "main thread" : "thread", tid);
  b += crlf_lines(frames);

  std::vector<std::string> lines;
  // The ring stores bytes from 0x21 upwards unchanged and may hold invalid UTF-8, so each note is
  // sanitized before it is flattened.
  for (const std::string& note : g_notes.read_all()) lines.push_back(flatten_line(sanitize_utf8(note)));
  ModuleTotals totals = module_table_totals();
  if (totals.truncated) lines.push_back(fmt::format("vlib: module table full ({} loaded, list truncated)", totals.loaded));
  if (std::uint64_t missed = module_table().missed(); missed != 0) {
    lines.push_back(fmt::format("vlib: module table update missed ({})", missed));
  }
  std::string c;
  if (!lines.empty()) {
    c = "\r\nnotes:\r\n";
    for (const std::string& l : lines) c += l + "\r\n";
  }

  std::string d;
  std::vector<ModuleEntry> entries(MODULE_TABLE_CAPACITY);
  std::size_t n = module_table().list(entries.data(), entries.size());
  if (n > 0) {
    d = "\r\nmodules:\r\n";
    for (std::size_t i = 0; i < n; ++i) d += fmt::format("{:016X}  {}\r\n", entries[i].base, module_name(entries[i]));
  }
  // The order of the arguments is the order of importance: modules are dropped first, then notes.
  return assemble_report(a, b, c, d, ctx->config.scrub_paths);
}

}  // namespace vlib
