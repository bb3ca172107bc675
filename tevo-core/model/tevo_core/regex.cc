#include "tevo_core/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <fmt/format.h>
#include <pcre2.h>

#include <mutex>
#include <new>

namespace tevo_core {

struct Regex::Impl {
  pcre2_code* code = nullptr;  // interpreted, never changed after compile
  pcre2_match_context* mctx = nullptr;
  std::uint32_t groups = 0;
  bool jit_wanted = false;
  // A copy of `code` compiled to machine code on the first large subject; only read
  // after passing jit_once, so that no match reads a pattern being compiled.
  mutable std::once_flag jit_once;
  mutable pcre2_code* jit_code = nullptr;

  ~Impl() {
    pcre2_match_context_free(mctx);
    pcre2_code_free(jit_code);
    pcre2_code_free(code);
  }
};

namespace {

// Compiling a pattern to machine code costs about as much as interpreting it over a
// few tens of kilobytes: small subjects, the common case, are interpreted.
constexpr std::size_t kJitSubjectBytes = 32 * 1024;

const pcre2_code* code_for(const Regex::Impl& re, std::string_view subject) {
  if (!re.jit_wanted || subject.size() < kJitSubjectBytes) return re.code;
  std::call_once(re.jit_once, [&re] {
    std::uint32_t have_jit = 0;
    pcre2_config(PCRE2_CONFIG_JIT, &have_jit);
    if (!have_jit) return;
    pcre2_code* copy = pcre2_code_copy(re.code);
    // A pattern that cannot be compiled to machine code still runs interpreted.
    if (copy && pcre2_jit_compile(copy, PCRE2_JIT_COMPLETE) == 0)
      re.jit_code = copy;
    else
      pcre2_code_free(copy);
  });
  return re.jit_code ? re.jit_code : re.code;
}

// The engine's own failures to get memory: a compile's, and a match's for its
// backtracking frames (refused by the system, or past the heap limit).
bool engine_out_of_memory(int code) {
  return code == PCRE2_ERROR_HEAP_FAILED || code == PCRE2_ERROR_NOMEMORY || code == PCRE2_ERROR_HEAPLIMIT;
}

std::string engine_message(int code) {
  PCRE2_UCHAR buf[256];
  int n = pcre2_get_error_message(code, buf, sizeof buf);
  if (n < 0) return fmt::format("regular expression engine error {}", code);
  return std::string(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

// Runs one match; rc > 0 fills `out`, NOMATCH gives nullopt, anything else an error
// (running out of memory its own).
Result<std::optional<RegexMatch>> run_match(const Regex::Impl& re, pcre2_match_data* md, std::string_view subject,
                                            std::size_t from, std::uint32_t options = 0) try {
  if (!md) return out_of_memory();  // the match data could not be made
  if (from > subject.size()) return std::optional<RegexMatch>{};
  int rc = pcre2_match(code_for(re, subject), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), from,
                       options, md, re.mctx);
  if (rc == PCRE2_ERROR_NOMATCH) return std::optional<RegexMatch>{};
  if (engine_out_of_memory(rc)) return out_of_memory();
  if (rc < 0) return fail(fmt::format("regular expression match failed: {}", engine_message(rc)));
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
  std::uint32_t pairs = pcre2_get_ovector_count(md);
  RegexMatch m;
  m.groups.resize(re.groups + 1);
  for (std::uint32_t i = 0; i <= re.groups && i < pairs; ++i) {
    if (static_cast<std::uint32_t>(rc) <= i) break;  // groups past rc took no part
    if (ov[2 * i] == PCRE2_UNSET) continue;
    m.groups[i] = RegexSpan{ov[2 * i], ov[2 * i + 1]};
  }
  return m;
} catch (const std::bad_alloc&) {  // the groups, or an error's text
  return out_of_memory();
}

}  // namespace

std::optional<std::string_view> RegexMatch::group(std::string_view subject, std::size_t i) const {
  if (i >= groups.size() || !groups[i]) return std::nullopt;
  return subject.substr(groups[i]->start, groups[i]->end - groups[i]->start);
}

Result<Regex> Regex::compile(std::string_view pattern, bool jit) {
  return make(pattern, jit, PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF);
}

// Without PCRE2_MATCH_INVALID_UTF the engine honours PCRE2_NO_UTF_CHECK; with it, it
// checks every subject from the start offset to its end.
Result<Regex> Regex::compile_for_valid_text(std::string_view pattern, bool jit) {
  return make(pattern, jit, PCRE2_UTF | PCRE2_UCP);
}

Result<Regex> Regex::make(std::string_view pattern, bool jit, std::uint32_t options) try {
  int err = 0;
  PCRE2_SIZE offset = 0;
  auto impl = std::make_shared<Impl>();
  impl->code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &err, &offset, nullptr);
  if (!impl->code) {
    if (engine_out_of_memory(err)) return out_of_memory();
    return fail(fmt::format("{} at offset {}", engine_message(err), offset));
  }
  impl->mctx = pcre2_match_context_create(nullptr);
  if (!impl->mctx) return out_of_memory();
  pcre2_set_match_limit(impl->mctx, kRegexMatchLimit);
  pcre2_set_depth_limit(impl->mctx, kRegexDepthLimit);
  pcre2_pattern_info(impl->code, PCRE2_INFO_CAPTURECOUNT, &impl->groups);
  impl->jit_wanted = jit;
  return Regex(std::move(impl));
} catch (const std::bad_alloc&) {  // the pattern's holder, or an error's text
  return out_of_memory();
}

RegexMatcher::RegexMatcher(const Regex& re)
    : impl_(re.impl_), match_data_(pcre2_match_data_create_from_pattern(re.impl_->code, nullptr)) {}

RegexMatcher::~RegexMatcher() { pcre2_match_data_free(static_cast<pcre2_match_data*>(match_data_)); }

Result<std::optional<RegexMatch>> RegexMatcher::find(std::string_view subject, std::size_t from) {
  return run_match(*impl_, static_cast<pcre2_match_data*>(match_data_), subject, from);
}

Result<std::optional<RegexMatch>> RegexMatcher::match_valid_at(std::string_view subject, std::size_t at) {
  return run_match(*impl_, static_cast<pcre2_match_data*>(match_data_), subject, at,
                   PCRE2_ANCHORED | PCRE2_NO_UTF_CHECK);
}

}  // namespace tevo_core
