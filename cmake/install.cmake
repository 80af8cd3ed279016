include(GNUInstallDirs)
install(TARGETS quillbox-desktop RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES packaging/com.quillbox.desktop.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES packaging/com.quillbox.desktop.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size 32 128 256)
  install(FILES app/icons/${size}x${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME com.quillbox.desktop.png)
endforeach()
# The navigation extension, where the program looks for it (app/shell/gtk/CMakeLists.txt).
install(TARGETS qb_navigation_extension LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/quillbox-desktop)
