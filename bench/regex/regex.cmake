# RegexObject over a note page against a bare 8-bit PCRE2 scan, and UnescapeUnicode
# against AnsiToUnicode; each prints its ratio.
pkg_check_modules(XHS_PCRE2_8 REQUIRED IMPORTED_TARGET libpcre2-8)
xhs_add_bench(regex_bench SOURCES regex_bench.cpp LIBS xhs_regex xhs_text PkgConfig::XHS_PCRE2_8)
