# Part of `cmake --install`: writes the udev rule with the paths of the programs it runs,
# bipanel-display-i2c below the prefix being installed to and udevadm, then installs it.
# Set by the install rule before this: bipanel_rule_template, bipanel_rule_made, BIPANEL_UDEVADM.
set(BIPANEL_DISPLAY_I2C "${CMAKE_INSTALL_PREFIX}/lib/bipanel/bipanel-display-i2c")

# udev splits a command at blanks and replaces $ and % sequences; a rule's value ends at a quote.
foreach(program IN ITEMS "${BIPANEL_DISPLAY_I2C}" "${BIPANEL_UDEVADM}")
  if(program MATCHES "[ \t\n\"'\\\\$%]" OR NOT IS_ABSOLUTE "${program}")
    message(FATAL_ERROR "The udev rule cannot run '${program}': it needs an absolute path "
                        "without blanks, quotes, backslashes, $ or %.")
  endif()
endforeach()

configure_file("${bipanel_rule_template}" "${bipanel_rule_made}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/udev/rules.d" TYPE FILE
     FILES "${bipanel_rule_made}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
