# The settings of the Windows build (cmake/toolchain-mingw64.cmake): a static k4ctl.exe that
# imports only system DLLs. Nothing of Qt, k4sim or the window is built.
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
