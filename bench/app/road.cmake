# Whole-road and start-up comparisons, and the window screenshot tool for the README.
xhs_add_bench(xhs-window-shot SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_shot.cpp LIBS xhs_app)
