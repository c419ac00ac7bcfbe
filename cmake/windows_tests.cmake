# The unit tests of the Windows build, run as .exe under Wine by tests/wine/ctl_under_wine.sh.
# GoogleTest from Debian's sources (libgtest-dev), built with this compiler.
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# The tests' own warnings are ours; GoogleTest's are not.
foreach(t gtest gtest_main gmock)
    target_compile_options(${t} PRIVATE -w)
endforeach()
# The unit tests that need no pseudo-terminal, no child process and no simulator.
foreach(dir base protocol download)
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${dir}/*.cpp)
    add_executable(${dir}_tests ${sources})
    target_link_libraries(${dir}_tests PRIVATE k4protocol k4download gtest gmock gtest_main)
    target_compile_definitions(${dir}_tests PRIVATE K4_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
        K4_BINARY_DIR="${CMAKE_BINARY_DIR}")
endforeach()
# The Windows files' own tests: the whole-or-nothing writer, the output-file opener, the port list,
# the port's claim.
file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/windows/*.cpp)
add_executable(windows_tests ${sources})
target_link_libraries(windows_tests PRIVATE k4image k4serial gtest gtest_main)
