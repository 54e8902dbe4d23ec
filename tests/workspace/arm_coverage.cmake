# The road dispatches by visiting the Request with the overload set of its
# arms, so a road built without one operation's arm must not compile. This
# compiles road.cpp once with the Analyze arm left out (workspace/arms.h) and
# passes only on the compiler's refusal to find that arm; any other failure,
# or a build that succeeds, fails the test.
add_library(vade_road_without_an_arm OBJECT EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/src/workspace/road.cpp)
target_link_libraries(vade_road_without_an_arm PRIVATE vade_workspace)
target_compile_definitions(vade_road_without_an_arm PRIVATE VADE_LEAVE_OUT_ONE_ARM)
# Only the overload resolution matters: no code is generated.
target_compile_options(vade_road_without_an_arm PRIVATE -fno-diagnostics-color -fsyntax-only)
add_test(NAME workspace_road_refuses_a_missing_arm
         COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target vade_road_without_an_arm)
set_tests_properties(workspace_road_refuses_a_missing_arm PROPERTIES
  PASS_REGULAR_EXPRESSION "no matching function for call to .+arm\\(vade::Workbench&, const vade::op::Analyze&;no matching function for call to 'arm'[^\n]*\n[^\n]*\n[^\n]*\n[^\n]*operator\\(\\)<vade::op::Analyze>"
  TIMEOUT 300)
