# cmake --install build --prefix PREFIX
#
#   PREFIX/bin/tessary                     link to the program below
#   PREFIX/lib/tsy2vrml/bin/tessary        the command-line host
#   PREFIX/lib/tsy2vrml/bin/Resources/     the plug-in's translations, beside
#                                          the host as the plug-in looks for them
#   PREFIX/lib/tsy2vrml/lib/               the plug-in and the host's libraries
#   PREFIX/share/locale/<lang>/LC_MESSAGES/tessary.mo   the host's translations
#   PREFIX/share/man/man1/tessary.1
#   PREFIX/share/bash-completion/completions/tessary
#   PREFIX/share/doc/Tsy2VRML/             README, model format, import notes
#   PREFIX/share/tsy2vrml/examples/house/  the bundled example
#
# The private folder keeps the layout of the build tree (bin/ beside lib/),
# so the program finds the plug-in and its libraries relative to itself
# ($ORIGIN in their run paths) wherever the tree is installed or copied to.
set_target_properties(tessary PROPERTIES INSTALL_RPATH "$ORIGIN/../lib")
set_target_properties(Tsy2VRML TessaryAPI TessaryCommonPreferences PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS tessary RUNTIME DESTINATION ${TSY_INSTALL_PRIVATE}/bin)
install(TARGETS Tsy2VRML TessaryAPI TessaryCommonPreferences LIBRARY DESTINATION ${TSY_INSTALL_PRIVATE}/lib)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/i18n/resources/ DESTINATION ${TSY_INSTALL_PRIVATE}/bin/Resources)

# PREFIX/bin/tessary -> ../lib/tsy2vrml/bin/tessary, relative so that a
# copied tree keeps working.
file(RELATIVE_PATH _tsy_program_from_bin /${CMAKE_INSTALL_BINDIR} /${TSY_INSTALL_PRIVATE}/bin/tessary)
install(CODE "
  set(_link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/tessary\")
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  file(REMOVE \"\${_link}\")
  message(STATUS \"Installing: \${_link} -> ${_tsy_program_from_bin}\")
  file(CREATE_LINK \"${_tsy_program_from_bin}\" \"\${_link}\" SYMBOLIC)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${_link}\")")

install(FILES ${PROJECT_SOURCE_DIR}/docs/tessary.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/tessary/cli/tessary.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME tessary)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/model-format.md
              ${PROJECT_SOURCE_DIR}/docs/import.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Beside the documents rather than among them: minimal systems leave
# share/doc out when they install a package.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/house DESTINATION ${CMAKE_INSTALL_DATADIR}/tsy2vrml/examples)

# cpack -G DEB (run in the build folder): a package that installs under /usr,
# its dependencies worked out from the libraries the programs link.
set(CPACK_PACKAGE_NAME tsy2vrml)
set(CPACK_PACKAGE_VENDOR "Tsy2VRML developers")
set(CPACK_PACKAGE_CONTACT "Tsy2VRML developers <tsy2vrml@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "VRML 2.0 exporter plug-in for the Tessary modeller, with a command-line host")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${TSY_INSTALL_PRIVATE}/lib)
set(CPACK_GENERATOR DEB)
include(CPack)
