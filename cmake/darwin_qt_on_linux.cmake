# Included after project() in a configure as a Mac on Linux (cmake/darwin_on_linux.cmake): Qt's
# OpenGL target as a Mac's Qt 6.5 or later makes it, the OpenGL framework alone, so that the
# host's older Qt files, which add AGL, find it made already.
if(NOT TARGET WrapOpenGL::WrapOpenGL)
  add_library(WrapOpenGL::WrapOpenGL INTERFACE IMPORTED)
  target_link_libraries(WrapOpenGL::WrapOpenGL INTERFACE "-framework OpenGL")
endif()
