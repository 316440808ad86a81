# Install rules and packages: a .deb and a .tar.gz of the same tree on Linux,
# a .zip with the .exe and the README from the Windows build.
set(QUARV_PACKAGE_NAME vorlanequarvimageexporter)

if(WIN32)
  # A zip users unpack and run: the programs, a short README.txt that says
  # how (a drop onto quarv.exe) and where the manual is, the README itself
  # and the samples to try, the texts with the line ends Windows editors
  # expect.
  foreach(text README.md docs/README-windows.txt)
    file(READ "${PROJECT_SOURCE_DIR}/${text}" readme)
    string(REPLACE "\r\n" "\n" readme "${readme}")
    string(REPLACE "\n" "\r\n" readme "${readme}")
    get_filename_component(name "${text}" NAME)
    string(REPLACE "README-windows.txt" "README.txt" name "${name}")
    file(WRITE "${PROJECT_BINARY_DIR}/package/${name}" "${readme}")
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS README.md docs/README-windows.txt)
  install(TARGETS VorlaneQuarvImageExporter quarv_exe RUNTIME DESTINATION .)
  install(FILES "${PROJECT_BINARY_DIR}/package/README.md" "${PROJECT_BINARY_DIR}/package/README.txt" DESTINATION .)
  file(GLOB samples "${PROJECT_SOURCE_DIR}/samples/*.quarv")
  install(FILES ${samples} DESTINATION samples)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
else()
  include(GNUInstallDirs)
  install(TARGETS VorlaneQuarvImageExporter quarv_exe RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${QUARV_PACKAGE_NAME})
  # Manual pages are installed compressed, as Debian's do.
  set(manuals "")
  foreach(page VorlaneQuarvImageExporter quarv)
    set(manual "${PROJECT_BINARY_DIR}/package/${page}.1.gz")
    add_custom_command(OUTPUT "${manual}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${PROJECT_BINARY_DIR}/package"
      COMMAND gzip -9 -n -c "${PROJECT_SOURCE_DIR}/docs/${page}.1" > "${manual}"
      DEPENDS "${PROJECT_SOURCE_DIR}/docs/${page}.1"
      VERBATIM)
    list(APPEND manuals "${manual}")
  endforeach()
  add_custom_target(quarv_manual ALL DEPENDS ${manuals})
  install(FILES ${manuals} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # bash-completion loads a command's file by the command's name, on demand.
  install(FILES docs/quarv.bash-completion DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME quarv)
  set(CPACK_GENERATOR DEB TGZ)
  # The tarball holds the very tree the .deb installs: usr/bin, usr/share.
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
endif()

set(CPACK_PACKAGE_NAME ${QUARV_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "VorlaneQuarvImageExporter developers")
set(CPACK_PACKAGE_CONTACT "VorlaneQuarvImageExporter developers <maintainers@vorlanequarvimageexporter.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "export the textures of .quarv game assets as DDS and PNG images")
set(CPACK_PACKAGE_DESCRIPTION
  "A console tool that extracts the texture held in a .quarv engine asset file and writes it beside
the asset: block-compressed DXT1/DXT5 textures as .dds files (a fixed header and the compressed
data unchanged), uncompressed ARGB8/RGBA8 textures as 8-bit RGBA .png files. Give it one asset, or
a folder to export every .quarv file in it on every core; it prints one result line per file.
The second program, quarv, exports whole trees for scripts and pipelines: recursion, an output
tree, only what changed, exit codes, a reason for each failure and a JSON Lines report.")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_SOURCE_DIR}/build/packages")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # Depends: the libpng and libc it was linked against
include(CPack)
