# One function per kind of target, so that each folder's CMakeLists.txt says only what differs:
# its sources and what it links.

# orvalin_engine_library(NAME SOURCES src... [PUBLIC lib...] [PRIVATE lib...])
# The static library engine_NAME, alias engine::NAME, with the engine's warnings; its headers
# are included by folder ("synth/voice.h") by whoever links it.
function(orvalin_engine_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;PUBLIC;PRIVATE")
  set(target engine_${name})
  add_library(${target} STATIC ${arg_SOURCES})
  add_library(engine::${name} ALIAS ${target})
  target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}/engine")
  target_compile_features(${target} PUBLIC cxx_std_20)
  if(arg_PUBLIC)
    target_link_libraries(${target} PUBLIC ${arg_PUBLIC})
  endif()
  if(arg_PRIVATE)
    target_link_libraries(${target} PRIVATE ${arg_PRIVATE})
  endif()
  orvalin_engine_warnings(${target})
endfunction()

# orvalin_runs_engine(TARGET): TARGET starts the engine built here, whose path it gets as the
# string macro ENGINE_EXE; building TARGET builds the engine.
function(orvalin_runs_engine target)
  target_compile_definitions(${target} PRIVATE
    ENGINE_EXE="$<TARGET_FILE:${ORVALIN_ENGINE_NAME}>")
  add_dependencies(${target} ${ORVALIN_ENGINE_NAME})
endfunction()

# orvalin_gtest(NAME SOURCES src... [LINK lib...] [DISCOVER arg...])
# A GoogleTest program whose tests CTest lists one by one; DISCOVER's words go to
# gtest_discover_tests() (PROPERTIES, DISCOVERY_TIMEOUT).
function(orvalin_gtest name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LINK;DISCOVER")
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LINK} GTest::gtest_main)
  orvalin_warnings(${name})
  gtest_discover_tests(${name} ${arg_DISCOVER})
endfunction()

# orvalin_engine_process_test(NAME SOURCES src... [LINK lib...] [DISCOVER arg...])
# A GoogleTest program, as orvalin_gtest(), that runs the built engine as a process through
# testsupport::ChildProcess (see orvalin_runs_engine()); nothing where the engine is not built.
function(orvalin_engine_process_test name)
  if(TARGET ${ORVALIN_ENGINE_NAME})
    orvalin_gtest(${name} ${ARGN})
    orvalin_runs_engine(${name})
    target_link_libraries(${name} PRIVATE testsupport::process)
  endif()
endfunction()

# orvalin_qt_test(NAME SOURCES src... [LINK lib...] [TIMEOUT seconds] [RUNS_ENGINE]
#                 [LAUNCHER command...])
# A Qt Test program run as one test on the offscreen platform, with a settings folder of its
# own (XDG_CONFIG_HOME) so that it never reads or writes the user's; RUNS_ENGINE as
# orvalin_runs_engine(). TIMEOUT defaults to 300 seconds. LAUNCHER runs the program through
# another (a private session bus, say).
function(orvalin_qt_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "RUNS_ENGINE" "TIMEOUT" "SOURCES;LINK;LAUNCHER")
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 300)
  endif()
  add_executable(${name} ${arg_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_link_libraries(${name} PRIVATE ${arg_LINK})
  orvalin_warnings(${name})
  if(arg_RUNS_ENGINE)
    orvalin_runs_engine(${name})
  endif()
  add_test(NAME ${name} COMMAND ${arg_LAUNCHER} $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES TIMEOUT ${arg_TIMEOUT} ENVIRONMENT
    "QT_QPA_PLATFORM=offscreen;XDG_CONFIG_HOME=${CMAKE_CURRENT_BINARY_DIR}/config/${name}")
endfunction()

# orvalin_benchmark(NAME SOURCES src... [LINK lib...] [RUNS_ENGINE])
# A Google Benchmark program (built in CI, run by hand); RUNS_ENGINE as orvalin_runs_engine().
function(orvalin_benchmark name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "RUNS_ENGINE" "" "SOURCES;LINK")
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LINK} benchmark::benchmark)
  orvalin_warnings(${name})
  if(arg_RUNS_ENGINE)
    orvalin_runs_engine(${name})
  endif()
endfunction()
