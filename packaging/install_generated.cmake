# Install-time part of packaging/CMakeLists.txt: writes the files that name installed paths
# straight into the destination (DESTDIR honoured) and compresses manual pages and changelog.

set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(KORVANE_BINDIR "${CMAKE_INSTALL_PREFIX}/${KORVANE_BINDIR_REL}")
set(KORVANE_DOCDIR "${CMAKE_INSTALL_PREFIX}/${KORVANE_DOCDIR_REL}")

function(korvane_write source target)
  configure_file("${KORVANE_PACKAGING_DIR}/${source}" "${target}" @ONLY)
  file(CHMOD "${target}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  message(STATUS "Installing: ${target}")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${target}")
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()

function(korvane_write_gzip source target)
  get_filename_component(folder "${target}" DIRECTORY)
  file(MAKE_DIRECTORY "${folder}")
  configure_file("${KORVANE_PACKAGING_DIR}/${source}" "${target}" @ONLY)
  file(REMOVE "${target}.gz")
  # -n: no name or time stamp in the header, so the same sources give the same package.
  execute_process(COMMAND gzip -9n "${target}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${target} failed")
  endif()
  file(CHMOD "${target}.gz" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  message(STATUS "Installing: ${target}.gz")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${target}.gz")
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()

korvane_write(korvane.service.in "${root}/lib/systemd/system/korvane.service")
korvane_write(korvane.metainfo.xml.in
  "${root}/${KORVANE_DATADIR_REL}/metainfo/org.korvane.Korvane.metainfo.xml")
korvane_write_gzip(korvane.1 "${root}/${KORVANE_MANDIR_REL}/man1/korvane.1")
korvane_write_gzip(korvane-testcam.1 "${root}/${KORVANE_MANDIR_REL}/man1/korvane-testcam.1")
korvane_write_gzip(changelog "${root}/${KORVANE_DOCDIR_REL}/changelog")
korvane_write(korvane.doc-base "${root}/${KORVANE_DATADIR_REL}/doc-base/korvane-manual")
