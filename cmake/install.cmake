# The device's file system: the multi-call program under its names (those
# the build wrote from the compiled table into service.links) and the nvram
# command.
install(TARGETS service DESTINATION sbin)
install(TARGETS nvram DESTINATION usr/sbin)
install(CODE "
  file(STRINGS \"${CMAKE_BINARY_DIR}/service.links\" names)
  foreach(name \${names})
    file(CREATE_LINK service \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/sbin/\${name}\" SYMBOLIC)
  endforeach()")
