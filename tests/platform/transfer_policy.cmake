xhs_add_test(transfer_policy_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/transfer_policy_test.cpp
  LIBS xhs_platform LABELS platform)
