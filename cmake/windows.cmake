# The Windows build (cmake/toolchain-mingw64.cmake): a static k4ctl.exe that imports only system
# DLLs, and the unit tests of the libraries it links, run under Wine by tests/wine/wine_stage.sh.
# Nothing of Qt, k4sim or the window.
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
add_compile_options(-include ${CMAKE_SOURCE_DIR}/cmake/posix_compat_win.h)
add_link_options(-static -static-libgcc -static-libstdc++)

# CLI11 and nlohmann-json are header-only: Debian's headers, through a folder of links to just
# those two (their CMake package files would put /usr/include, and glibc, on the path).
set(k4_header_dir ${CMAKE_BINARY_DIR}/generated/headers)
file(MAKE_DIRECTORY ${k4_header_dir})
foreach(dir CLI nlohmann)
    if(NOT EXISTS /usr/include/${dir})
        message(FATAL_ERROR "/usr/include/${dir} is missing: install libcli11-dev and nlohmann-json3-dev")
    endif()
    file(CREATE_LINK /usr/include/${dir} ${k4_header_dir}/${dir} SYMBOLIC)
endforeach()
add_library(k4_header_libs INTERFACE)
target_include_directories(k4_header_libs SYSTEM INTERFACE ${k4_header_dir})
add_library(CLI11::CLI11 ALIAS k4_header_libs)
add_library(nlohmann_json::nlohmann_json ALIAS k4_header_libs)

add_subdirectory(base)
add_subdirectory(protocol)
add_subdirectory(serial)
add_subdirectory(image)
add_subdirectory(download)
add_library(k4core INTERFACE)
target_link_libraries(k4core INTERFACE k4protocol k4serial k4image k4download)
add_subdirectory(ctl)

if(K4_BUILD_TESTS)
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
endif()
