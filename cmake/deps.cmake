# Third-party code comes from the machine (Debian packages, the cached SQLite amalgamation),
# never from the repository.
if(DEFINED ENV{NORVANE_CACHE})
  set(default_cache "$ENV{NORVANE_CACHE}")
else()
  set(default_cache "$ENV{HOME}/.cache/norvane-build")
endif()
set(NORVANE_CACHE "${default_cache}" CACHE PATH "Folder the set-up script fills")

# Header-only libraries: stage only their own folders, so the host's system headers never
# reach the MinGW include path.
set(staged_include ${CMAKE_BINARY_DIR}/staged-include)
foreach(dir CLI rapidjson)
  if(NOT EXISTS /usr/include/${dir})
    message(FATAL_ERROR "/usr/include/${dir} is missing: run scripts/setup.sh")
  endif()
  file(COPY /usr/include/${dir} DESTINATION ${staged_include})
endforeach()
add_library(header_only_deps INTERFACE)
target_include_directories(header_only_deps SYSTEM INTERFACE ${staged_include})

# SQLite with its default SQL semantics; the options only drop unused parts or save memory.
set(sqlite_dir ${NORVANE_CACHE}/sqlite)
if(NOT EXISTS ${sqlite_dir}/sqlite3.c)
  message(FATAL_ERROR "${sqlite_dir}/sqlite3.c is missing: run scripts/setup.sh")
endif()
add_library(sqlite3 STATIC ${sqlite_dir}/sqlite3.c)
target_include_directories(sqlite3 SYSTEM PUBLIC ${sqlite_dir})
target_compile_definitions(sqlite3 PRIVATE
  SQLITE_DEFAULT_MEMSTATUS=0 SQLITE_OMIT_SHARED_CACHE)
target_compile_options(sqlite3 PRIVATE -w -O2)

# GoogleTest from Debian's sources, built by this toolchain.
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# libjpeg-turbo's TurboJPEG decoder (with SIMD), built static for this toolchain by the set-up
# script; its include folder holds turbojpeg.h alone.
set(jpeg_dir ${NORVANE_CACHE}/libjpeg-turbo)
if(NOT EXISTS ${jpeg_dir}/lib/libturbojpeg.a OR NOT EXISTS ${jpeg_dir}/include/turbojpeg.h)
  message(FATAL_ERROR "${jpeg_dir}/lib/libturbojpeg.a is missing: run scripts/setup.sh")
endif()
add_library(turbojpeg STATIC IMPORTED GLOBAL)
set_target_properties(turbojpeg PROPERTIES
  IMPORTED_LOCATION ${jpeg_dir}/lib/libturbojpeg.a
  INTERFACE_INCLUDE_DIRECTORIES ${jpeg_dir}/include)
