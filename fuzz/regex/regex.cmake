xhs_add_fuzz(regex_fuzz SOURCES regex_fuzz.cpp LIBS xhs_regex xhs_text)
