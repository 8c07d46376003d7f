# Install rules of the two libraries: the shared libraries, their public headers, a pkg-config file
# for each and a CMake package, so that a consumer writes find_package(bft8) and links bft8::bft8 or
# bft8::bft8x, or asks pkg-config for bft8 or bft8x. The pkg-config files locate their prefix from
# their own folder, so an installed tree may be moved (or installed with cmake --install --prefix).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(bft8_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/bft8)
set(bft8_pkgconfig_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Each library and its public header, include/<library>.h.
set(bft8_installed_libraries bft8 bft8x)
set(bft8_installed_headers)
foreach(library ${bft8_installed_libraries})
  target_include_directories(${library} INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  list(APPEND bft8_installed_headers ${PROJECT_SOURCE_DIR}/include/${library}.h)
endforeach()
install(TARGETS ${bft8_installed_libraries} EXPORT bft8Targets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${bft8_installed_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/bft8)

install(EXPORT bft8Targets NAMESPACE bft8:: DESTINATION ${bft8_package_dir})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/bft8Config.cmake.in
  ${PROJECT_BINARY_DIR}/bft8Config.cmake INSTALL_DESTINATION ${bft8_package_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/bft8ConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/bft8Config.cmake ${PROJECT_BINARY_DIR}/bft8ConfigVersion.cmake
  DESTINATION ${bft8_package_dir})

# The way from the pkg-config folder back up to the prefix, for ${pcfiledir}.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  message(FATAL_ERROR "the pkg-config files need CMAKE_INSTALL_LIBDIR and CMAKE_INSTALL_INCLUDEDIR "
    "relative to the prefix")
endif()
file(RELATIVE_PATH bft8_pc_to_prefix /prefix/${bft8_pkgconfig_dir} /prefix)
string(REGEX REPLACE "/$" "" bft8_pc_to_prefix "${bft8_pc_to_prefix}")
foreach(library ${bft8_installed_libraries})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${library}.pc.in ${PROJECT_BINARY_DIR}/${library}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${library}.pc DESTINATION ${bft8_pkgconfig_dir}
   )
endforeach()
