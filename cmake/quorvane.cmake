# Shared build rules: warnings, and one static library per module with its tests beside the code.

# -Wno-restrict: g++ 12 reports false positives inside libstdc++ string code at -O3 (GCC bug 105329).
set(QV_WARNINGS -Wall -Wextra -Wpedantic -Wno-missing-field-initializers -Wno-restrict)
# Sanitizer builds at -O1 make g++ 12 report -Wmaybe-uninitialized inside libstdc++ (std::regex, std::variant).
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
  list(APPEND QV_WARNINGS -Wno-maybe-uninitialized)
endif()
if(QV_WERROR)
  list(APPEND QV_WARNINGS -Werror)
endif()

# quorvane_module(NAME <name> [DEPS <targets...>])
# Sources: every *.cpp under src/<name>/ except *_test.cpp, *_fuzz.cpp and *_bench.cpp.
# Tests:   every *_test.cpp under src/<name>/, linked into one <name>_test executable.
# A module with no sources yet is an INTERFACE library so that dependants can already name it.
function(quorvane_module)
  cmake_parse_arguments(M "" "NAME" "DEPS" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB_RECURSE all_cpp CONFIGURE_DEPENDS ${dir}/*.cpp)
  set(srcs "")
  set(tests "")
  foreach(f IN LISTS all_cpp)
    if(f MATCHES "_test\\.cpp$")
      list(APPEND tests ${f})
    elseif(f MATCHES "_(fuzz|bench)\\.cpp$")
    else()
      list(APPEND srcs ${f})
    endif()
  endforeach()
  set(target qv_${M_NAME})
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_compile_options(${target} PRIVATE ${QV_WARNINGS})
    target_link_libraries(${target} PUBLIC ${M_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${M_DEPS})
  endif()
  if(QV_BUILD_TESTS AND tests)
    add_executable(${M_NAME}_test ${tests})
    target_compile_options(${M_NAME}_test PRIVATE ${QV_WARNINGS})
    target_link_libraries(${M_NAME}_test PRIVATE ${target} GTest::gmock GTest::gtest_main)
    target_compile_definitions(${M_NAME}_test PRIVATE
      QV_SOURCE_DIR="${PROJECT_SOURCE_DIR}" QV_BINARY_DIR="${PROJECT_BINARY_DIR}")
    # Listing the tests is quick, but a sanitizer build on a loaded machine may take seconds to start.
    gtest_discover_tests(${M_NAME}_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "QV_TEST=1" TIMEOUT ${QV_UNIT_TEST_TIMEOUT})
  endif()
endfunction()
