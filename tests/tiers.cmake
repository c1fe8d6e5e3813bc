# Read by ctest after the discovered tests and terminal_suites.cmake, the suites of the sources
# that drive tmux: those form the "terminal" tier. The tests that run many nodes at once claim
# cores of their own, so ctest runs fewer tests beside them (on two cores, nothing), and start
# first, being the longest.
foreach(t IN LISTS test_e2e_TESTS test_tools_TESTS)
  if(t MATCHES "^([A-Za-z0-9_]+/)?(${terminal_suites})\\.")
    set_tests_properties("${t}" PROPERTIES LABELS terminal TIMEOUT 120)
  elseif(t MATCHES "^Stress\\.")
    set_tests_properties("${t}" PROPERTIES PROCESSORS 4 COST 900 TIMEOUT 400)
  elseif(t MATCHES "^Faults\\.")
    set_tests_properties("${t}" PROPERTIES PROCESSORS 2 COST 1000 TIMEOUT 400)
  elseif(t MATCHES "^(FrameNodes|Hostile|Wishes)\\.")
    set_tests_properties("${t}" PROPERTIES COST 100)
  endif()
endforeach()
