# Placeholder until the icon generator lands.
function(plim_icons_sources out)
  set(${out} "" PARENT_SCOPE)
endfunction()
