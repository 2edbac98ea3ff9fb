# cmake -DTEMPLATE=<Info.plist.in> -DOUT=<Info.plist> -P info_plist_test.cmake
# Configures the template with the values the build gives the bundle and checks the result.
set(MACOSX_BUNDLE_EXECUTABLE_NAME bipanel)
set(MACOSX_BUNDLE_GUI_IDENTIFIER org.bipanel.Bipanel)
set(MACOSX_BUNDLE_BUNDLE_NAME Bipanel)
set(MACOSX_BUNDLE_SHORT_VERSION_STRING 0.1.0)
set(MACOSX_BUNDLE_BUNDLE_VERSION 0.1.0)
set(MACOSX_BUNDLE_ICON_FILE bipanel.icns)
set(MACOSX_BUNDLE_COPYRIGHT "Copyright (c) 2026 The Bipanel developers")
# Not the first macOS the template used to name, so that a fixed version shows.
set(CMAKE_OSX_DEPLOYMENT_TARGET 14.2)
configure_file(${TEMPLATE} ${OUT})
file(READ ${OUT} plist)

set(failures "")
foreach(expected
    "<key>CFBundleExecutable</key>[ \t\n]*<string>bipanel</string>"
    "<key>CFBundleIdentifier</key>[ \t\n]*<string>org.bipanel.Bipanel</string>"
    "<key>CFBundlePackageType</key>[ \t\n]*<string>APPL</string>"
    "<key>LSUIElement</key>[ \t\n]*<true/>"
    "<key>LSMinimumSystemVersion</key>[ \t\n]*<string>14.2</string>"
    "<key>CFBundleIconFile</key>[ \t\n]*<string>bipanel.icns</string>"
    "<key>NSHumanReadableCopyright</key>[ \t\n]*<string>Copyright \\(c\\) 2026 The Bipanel developers</string>")
  if(NOT plist MATCHES "${expected}")
    string(APPEND failures "missing: ${expected}\n")
  endif()
endforeach()
if(plist MATCHES "\\$[{]|@[A-Za-z_]+@")
  string(APPEND failures "a variable was left unset\n")
endif()
string(REGEX MATCHALL "<dict>" opened "${plist}")
string(REGEX MATCHALL "</dict>" closed "${plist}")
list(LENGTH opened opened)
list(LENGTH closed closed)
if(NOT opened EQUAL 1 OR NOT closed EQUAL 1)
  string(APPEND failures "expected one dict, found ${opened} opened and ${closed} closed\n")
endif()
if(failures)
  message(FATAL_ERROR "${OUT}:\n${failures}")
endif()
