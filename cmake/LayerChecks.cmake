# The layers as the CMake target graph sees them: configuring fails when a
# library reaches one it must not, directly or through the libraries it
# links (gui/ through lab/, say).

# Every library `target` links, directly or through this project's libraries.
function(campaign_desk_reachable_links target out)
  set(reached "")
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue current)
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(links ${current} ${property})
      if(NOT links)
        continue()
      endif()
      foreach(link IN LISTS links)
        string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
        if(link IN_LIST reached)
          continue()
        endif()
        list(APPEND reached ${link})
        # Descend into the project's own libraries; imported ones end the walk.
        if(TARGET ${link} AND link MATCHES "^campaign_")
          list(APPEND queue ${link})
        endif()
      endforeach()
    endforeach()
  endwhile()
  set(${out} ${reached} PARENT_SCOPE)
endfunction()

function(campaign_desk_forbid_links target)
  if(NOT TARGET ${target})
    return()
  endif()
  campaign_desk_reachable_links(${target} reached)
  foreach(forbidden IN LISTS ARGN)
    if(forbidden IN_LIST reached)
      message(FATAL_ERROR "${target} must not link ${forbidden}, not even through another library")
    endif()
  endforeach()
endfunction()

# The sandbox's exchange core is plain C++: no servers, no Asio/Beast, no TLS.
campaign_desk_forbid_links(campaign_sandbox_core campaign_sandbox Boost::headers OpenSSL::SSL OpenSSL::Crypto)
# The lab runs the core in process; the window sits above the lab.
campaign_desk_forbid_links(campaign_lab campaign_sandbox)
campaign_desk_forbid_links(campaign_gui campaign_sandbox)
# Alerts sit beside the history: no window, no lab, no sandbox.
campaign_desk_forbid_links(campaign_alerts campaign_gui campaign_lab campaign_sandbox campaign_history
  Qt6::Core Qt6::Gui Qt6::Widgets)
