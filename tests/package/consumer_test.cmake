# Installs the build tree into a fresh prefix, moves it, then builds and runs the consumer program
# against it twice: through find_package(bft8) and through pkg-config; then configures a project that
# adds the source tree as a subproject. Run with cmake -P and the variables BUILD_DIR, PROJECT_DIR (the
# source tree), SOURCE_DIR (this folder), WORK_DIR, LIBDIR, C_COMPILER, CXX_COMPILER, GENERATOR and
# PKG_CONFIG.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "failed (${status}): ${command}\n${out}${err}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

# The consumer prints "<version> <decoded text>".
function(expect_output program)
  run(${program})
  string(STRIP "${output}" output)
  if(NOT output STREQUAL "${VERSION} CQ AA1AA FN42")
    message(FATAL_ERROR "${program} printed '${output}'")
  endif()
  message(STATUS "${program}: ${output}")
endfunction()

# Installed into one folder and used from another, as when a packaged tree is unpacked elsewhere:
# neither the CMake package nor the pkg-config files may hold the prefix they were installed with.
set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/staging)
file(RENAME ${WORK_DIR}/staging ${prefix})

foreach(file include/bft8.h include/bft8x.h ${LIBDIR}/libbft8.so.1 ${LIBDIR}/libbft8x.so.2
    ${LIBDIR}/pkgconfig/bft8.pc ${LIBDIR}/pkgconfig/bft8x.pc ${LIBDIR}/cmake/bft8/bft8Config.cmake
    ${LIBDIR}/cmake/bft8/bft8ConfigVersion.cmake)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
# Only the two public headers reach a consumer's include path; the codec's own stay private.
file(GLOB_RECURSE headers RELATIVE ${prefix}/include ${prefix}/include/*)
if(NOT headers STREQUAL "bft8.h;bft8x.h")
  message(FATAL_ERROR "installed headers: ${headers}")
endif()
file(STRINGS ${prefix}/include/bft8x.h version_line REGEX "#define BFT8X_VERSION_STRING")
string(REGEX REPLACE ".*\"(.*)\".*" "\\1" VERSION "${version_line}")

# find_package: the installed tree is found through CMAKE_PREFIX_PATH alone.
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/consumer -B ${WORK_DIR}/cmake -G ${GENERATOR}
  -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_PREFIX_PATH=${prefix})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake)
expect_output(${WORK_DIR}/cmake/consumer)

# pkg-config: the flags of both libraries from the installed .pc files, which find their prefix
# from their own folder.
set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
run(${PKG_CONFIG} --cflags --libs bft8x bft8)
string(STRIP "${output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run(${C_COMPILER} ${SOURCE_DIR}/consumer/consumer.c ${flags} -o ${WORK_DIR}/consumer-pkg-config)
set(ENV{LD_LIBRARY_PATH} ${prefix}/${LIBDIR})
expect_output(${WORK_DIR}/consumer-pkg-config)

# As a subproject: configured only (building it would build the codec again), which is where the
# defaults and the target names are decided.
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/subproject -B ${WORK_DIR}/subproject -G ${GENERATOR}
  -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DBFT8_SOURCE_DIR=${PROJECT_DIR})
message(STATUS "as a subproject: tests, tools, benchmarks and install rules off")
