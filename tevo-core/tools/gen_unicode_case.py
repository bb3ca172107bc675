#!/usr/bin/env python3
"""Writes tevo_core/unicode_case_table.cc: full upper-case mappings of Unicode 14.

Python 3.11's str.upper() applies the full mappings (SpecialCasing's
unconditional entries included) of Unicode 14, the version PCRE2 10.42 uses.
Run from tevo-core/: python3 tools/gen_unicode_case.py
"""
import unicodedata

assert unicodedata.unidata_version == "14.0.0", unicodedata.unidata_version
singles, multis = [], []
for cp in range(0x110000):
    if 0xD800 <= cp <= 0xDFFF:
        continue
    c = chr(cp)
    u = c.upper()
    if u == c:
        continue
    if len(u) == 1:
        singles.append((cp, ord(u)))
    else:
        multis.append((cp, [ord(x) for x in u]))
out = ["// Generated from the Unicode 14 character database: full upper-case mappings.",
       "// Regenerate with tevo-core/tools/gen_unicode_case.py.",
       "// clang-format off",
       '#include "tevo_core/unicode_case_table.h"', "", "namespace tevo_core::unicode_table {", "",
       "const UpperSingle kUpperSingles[] = {"]
out += ["    {0x%X, 0x%X}," % p for p in singles]
out += ["};", "const std::size_t kUpperSinglesCount = sizeof(kUpperSingles) / sizeof(kUpperSingles[0]);", "",
        "const UpperMulti kUpperMultis[] = {"]
for a, l in multis:
    l = l + [0] * (3 - len(l))
    out.append("    {0x%X, {0x%X, 0x%X, 0x%X}}," % (a, *l))
out += ["};", "const std::size_t kUpperMultisCount = sizeof(kUpperMultis) / sizeof(kUpperMultis[0]);", "",
        "}  // namespace tevo_core::unicode_table"]
with open("tevo_core/unicode_case_table.cc", "w") as f:
    f.write("\n".join(out) + "\n")
