# Read by ctest after the discovered tests. The tests of test_e2e that drive a terminal in tmux
# form the "terminal" tier. The tests that run many nodes at once claim cores of their own, so
# ctest runs fewer tests beside them (on two cores, nothing), and start first, being the longest.
set(terminal_suites "OperatorConsole|ConsoleTime|Ends/(LocalRunEnd|HallSignal)|Telnet"
  "Signals/FossilRunSignal|Lines/RemoteConsole|Sizes/ConsoleSize")
list(JOIN terminal_suites "|" terminal_suites)
foreach(t IN LISTS test_e2e_TESTS)
  if(t MATCHES "^(${terminal_suites})\\.")
    set_tests_properties("${t}" PROPERTIES LABELS terminal TIMEOUT 120)
  elseif(t MATCHES "^Stress\\.")
    set_tests_properties("${t}" PROPERTIES PROCESSORS 4 COST 900 TIMEOUT 400)
  elseif(t MATCHES "^Faults\\.")
    set_tests_properties("${t}" PROPERTIES PROCESSORS 2 COST 1000 TIMEOUT 400)
  elseif(t MATCHES "^(FrameNodes|Hostile|Wishes)\\.")
    set_tests_properties("${t}" PROPERTIES COST 100)
  endif()
endforeach()
