# The window scenario (label gui): the whole window path under an X server
# that the script starts, clicked through the test host's widget registry.
# Once with the built-in grouper pack and once with the demo tables' pack,
# the pack a build without KAVRIN_DRG_TABLES has built in. Screenshots go to
# build/test-artifacts/<test name>/ (beside the build folder).
if(TARGET kavrin AND TARGET kavrin-gui-testhost AND TARGET xdnd-drop AND TARGET kavrin-dev)
  get_filename_component(gui_artifacts "${CMAKE_BINARY_DIR}/../test-artifacts" ABSOLUTE)
  foreach(variant IN ITEMS built_in_pack demo_tables)
    set(name gui_scenario_${variant})
    add_test(NAME ${name}
             COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/gui_scenario.sh"
                     $<TARGET_FILE:kavrin> $<TARGET_FILE:kavrin-gui-testhost> $<TARGET_FILE:xdnd-drop>
                     $<TARGET_FILE:kavrin-dev> "${gui_artifacts}/${name}")
    set(env "ASAN_OPTIONS=detect_leaks=0")
    if(variant STREQUAL demo_tables)
      list(APPEND env "KAVRIN_PACK=${test_demo_pack}")
      add_custom_target(gui_scenario_pack ALL)
      add_dependencies(gui_scenario_pack test_demo_pack)
    endif()
    # Each run starts its own X server; two at once only share the cores.
    set_tests_properties(${name} PROPERTIES LABELS gui TIMEOUT 900 ENVIRONMENT "${env}"
      RESOURCE_LOCK gui_scenario PROCESSORS ${KAVRIN_TEST_SLOTS_HALF} COST ${KAVRIN_TEST_COST_HALF})
  endforeach()
endif()
