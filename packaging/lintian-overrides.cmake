# Run by cpack once the package's files are staged: adds the lintian
# overrides, which belong to the Debian package only (an install into a
# prefix has no use for them).
set(overrides
    "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/share/lintian/overrides/voldex")
configure_file("${CPACK_VOLDEX_LINTIAN_OVERRIDES}" "${overrides}" COPYONLY)
file(CHMOD "${overrides}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
