xhs_add_fuzz(escape_fuzz SOURCES escape_fuzz.cpp LIBS xhs_text)
