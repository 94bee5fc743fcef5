# Regenerates archetypes.golden: runs the program headless with --archetypes and puts the
# two comment lines above what it wrote. Called by the game_app_goldens_tick_update target
# with PROGRAM, GOLDEN, WORK and BUILD_TYPE.
if(NOT BUILD_TYPE MATCHES "^(Release|RelWithDebInfo)$")
  message(FATAL_ERROR "archetypes.golden comes from an optimised build (Release or RelWithDebInfo), not '${BUILD_TYPE}'")
endif()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
# The program writes its log beside itself: run a copy in the work folder.
file(COPY "${PROGRAM}" DESTINATION "${WORK}")
get_filename_component(name "${PROGRAM}" NAME)
execute_process(
  COMMAND "${WORK}/${name}" --headless --ticks=600 --threads=1 "--archetypes=${WORK}/archetypes.out"
  WORKING_DIRECTORY "${WORK}"
  RESULT_VARIABLE result
  OUTPUT_QUIET ERROR_QUIET)
if(NOT result EQUAL 0 OR NOT EXISTS "${WORK}/archetypes.out")
  message(FATAL_ERROR "the --archetypes run failed (${result}); see ${WORK}/kemlin.log")
endif()
file(READ "${WORK}/archetypes.out" lines)
set(text "# Archetypes the host makes at load, one per line (engine/ecs/api/archetypes.h).\n")
string(APPEND text "# Generated: cmake --build build --target game_app_goldens_tick_update (an optimised build: a headless run of 600 ticks with --archetypes)\n")
string(APPEND text "${lines}")
file(WRITE "${GOLDEN}.tmp" "${text}")
file(RENAME "${GOLDEN}.tmp" "${GOLDEN}")
