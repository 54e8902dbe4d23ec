# The road dispatches by visiting the Request with the overload set of its
# arms, so a road built without one operation's arm must not compile. This
# compiles road.cpp once against a copy of workspace/arms.h with the Analyze
# arm taken out, found ahead of the real one, and passes only on the
# compiler's refusal to find that arm; any other failure, or a build that
# succeeds, fails the test.
set(arms_header ${CMAKE_SOURCE_DIR}/src/workspace/arms.h)
set(one_arm_less ${CMAKE_CURRENT_BINARY_DIR}/road_without_an_arm)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${arms_header})
file(READ ${arms_header} arms)
string(REGEX REPLACE "ArmAnswer arm\\(Workbench& bench, const op::Analyze& op, [^;]*;" "" arms_without "${arms}")
file(CONFIGURE OUTPUT ${one_arm_less}/workspace/arms.h CONTENT "${arms_without}" @ONLY)
add_library(vade_road_without_an_arm OBJECT EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/src/workspace/road.cpp)
target_include_directories(vade_road_without_an_arm BEFORE PRIVATE ${one_arm_less})
target_link_libraries(vade_road_without_an_arm PRIVATE vade_workspace)
# Only the overload resolution matters: no code is generated.
target_compile_options(vade_road_without_an_arm PRIVATE -fno-diagnostics-color -fsyntax-only)
vade_add_test(NAME workspace_road_refuses_a_missing_arm
         COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target vade_road_without_an_arm)
set_tests_properties(workspace_road_refuses_a_missing_arm PROPERTIES
  PASS_REGULAR_EXPRESSION "no matching function for call to .+arm\\(vade::Workbench&, const vade::op::Analyze&;no matching function for call to 'arm'[^\n]*\n[^\n]*\n[^\n]*\n[^\n]*operator\\(\\)<vade::op::Analyze>"
  TIMEOUT 300)
