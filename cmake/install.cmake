# The device's file system: the multi-call program under its names (those
# the build wrote from the compiled table into service.links) and the nvram
# command.
install(TARGETS service DESTINATION sbin)
install(TARGETS nvram DESTINATION usr/sbin)
# The DHCPv6 client runs only a regular file as its script, never a symbolic
# link: that name is a hard link.
install(CODE "
  file(STRINGS \"${CMAKE_BINARY_DIR}/service.links\" names)
  foreach(name \${names})
    set(dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/sbin\")
    if(name STREQUAL dhcp6c-state)
      file(CREATE_LINK \"\${dir}/service\" \"\${dir}/\${name}\")
    else()
      file(CREATE_LINK service \"\${dir}/\${name}\" SYMBOLIC)
    endif()
  endforeach()")
