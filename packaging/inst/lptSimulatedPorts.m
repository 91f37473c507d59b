% lptSimulatedPorts  Let the port modules work on a file instead of real ports.
%
%   port_space = lptSimulatedPorts ()
%   lptSimulatedPorts ("off")
%
%   lptSimulatedPorts () creates PORT_SPACE, a temporary 64 KiB file of zeros
%   whose byte at offset A stands for port A, points the package's port
%   driver library at it (the environment variable PORTIO_DEVICE) and sets
%   the global IO_LIB to that library (lptDriverLibrary). Scripts then run
%   without the hardware, or the rights that real ports need. The output
%   need not be kept:
%
%       lptSimulatedPorts ();
%       lptHold (888, 3);
%       lptSense (888)               % 3
%       lptSimulatedPorts ("off");   % real ports again
%
%   The simulation lasts until lptSimulatedPorts ("off"), clear all or the
%   end of the session (clear functions and clear lptSimulatedPorts end it
%   too). Each puts IO_LIB and PORTIO_DEVICE back as they were and deletes
%   the file; clear all then clears IO_LIB, as it clears every global.
%   Clearing or changing IO_LIB alone does not end the simulation:
%   PORTIO_DEVICE still names the port space. Calling lptSimulatedPorts ()
%   while the simulation lasts points IO_LIB and PORTIO_DEVICE at the same
%   port space again and returns it, its bytes kept.
%
%   The driver library reads PORTIO_DEVICE again at every port call: the
%   next call after a change closes the old device and opens the new one,
%   also while the library stays loaded (a pending pulse, a claimed parallel
%   port or a serial trigger box keeps it loaded). Start and end the
%   simulation with no lptStrobe pulse pending: a pulse's reset goes to the
%   device the driver has when it is due, which would leave the other
%   device set. Linux and Windows, like the driver library.
%
%   See also lptDriverLibrary, lptHold, lptSense, lptStrobe.

function port_space = lptSimulatedPorts (command)
  % The port space, the driver, and the cleanup object that ends the
  % simulation whenever this variable goes: on "off", on clear and at exit.
  persistent simulation

  if (nargin == 1)
    if (! (ischar (command) && strcmp (command, "off")))
      error ("lptSimulatedPorts:unknownCommand", ...
             "lptSimulatedPorts: the only command is \"off\"");
    end
    simulation = [];
    return;
  end

  if (isempty (simulation))
    driver = lptDriverLibrary ();  % first, so that a missing driver changes nothing
    saved.io_lib_was_global = any (strcmp (who ("global"), "IO_LIB"));
    global IO_LIB
    saved.io_lib = IO_LIB;
    saved.device = getenv ("PORTIO_DEVICE");
    saved.port_space = [tempname() ".ports"];
    fid = fopen (saved.port_space, "w");
    if (fid < 0)
      error ("lptSimulatedPorts:noPortSpace", "lptSimulatedPorts: cannot create %s", saved.port_space);
    end
    fwrite (fid, zeros (65536, 1, "uint8"));
    fclose (fid);
    simulation = struct ("driver", driver, "port_space", saved.port_space, ...
                         "ending", onCleanup (@() end_port_simulation (saved)));
  end
  global IO_LIB
  IO_LIB = simulation.driver;
  setenv ("PORTIO_DEVICE", simulation.port_space);
  port_space = simulation.port_space;
end

%!function byte = simulated_byte (port_space, address)
%!  fid = fopen (port_space, "r");
%!  fseek (fid, address, "bof");
%!  byte = fread (fid, 1, "uint8");
%!  fclose (fid);
%!endfunction

%!function callers = callers_settings ()
%!  callers.device = getenv ("PORTIO_DEVICE");
%!  callers.io_lib_was_global = any (strcmp (who ("global"), "IO_LIB"));
%!  global IO_LIB
%!  callers.io_lib = IO_LIB;
%!endfunction

%!function restore_callers_settings (callers)
%!  lptSimulatedPorts ("off");
%!  global IO_LIB
%!  IO_LIB = callers.io_lib;
%!  if (! callers.io_lib_was_global)
%!    clear -global IO_LIB
%!  end
%!  setenv ("PORTIO_DEVICE", callers.device);
%!endfunction

%!testif ; isunix () && ! ismac ()  # a zeroed port space until "off", everything as before after
%! callers = callers_settings ();
%! unwind_protect
%!   for io_lib_before = {"kept", []}  # [] for: no global IO_LIB at all
%!     if (ischar (io_lib_before{1}))
%!       global IO_LIB
%!       IO_LIB = io_lib_before{1};
%!     else
%!       clear -global IO_LIB
%!     end
%!     setenv ("PORTIO_DEVICE", "/device/before");
%!     lptSimulatedPorts ();
%!     port_space = 1 + 1;  # the next statements set ans and reuse names
%!     port_space = lptSimulatedPorts ();
%!     global IO_LIB
%!     assert (IO_LIB, lptDriverLibrary ());
%!     assert (getenv ("PORTIO_DEVICE"), port_space);
%!     fid = fopen (port_space, "r"); bytes = fread (fid, Inf, "uint8"); fclose (fid);
%!     assert (bytes, zeros (65536, 1));
%!     clear IO_LIB
%!     lptSimulatedPorts ("off");
%!     assert (any (strcmp (who ("global"), "IO_LIB")), ischar (io_lib_before{1}));
%!     global IO_LIB
%!     assert (IO_LIB, io_lib_before{1});
%!     assert (getenv ("PORTIO_DEVICE"), "/device/before");
%!     assert (exist (port_space, "file"), 0);
%!     lptSimulatedPorts ("off");  # nothing left to end
%!     assert (getenv ("PORTIO_DEVICE"), "/device/before");
%!   end
%! unwind_protect_cleanup
%!   restore_callers_settings (callers);
%! end_unwind_protect

%!testif ; isunix () && ! ismac ()  # a second call keeps the port space; clearing the function ends it
%! callers = callers_settings ();
%! unwind_protect
%!   port_space = lptSimulatedPorts ();
%!   lptHold (888, 3);
%!   global IO_LIB
%!   IO_LIB = "/elsewhere/libportio.so";
%!   assert (lptSimulatedPorts (), port_space);
%!   assert (IO_LIB, lptDriverLibrary ());
%!   assert (lptSense (888), 3);
%!   clear lptSimulatedPorts
%!   assert (getenv ("PORTIO_DEVICE"), callers.device);
%!   assert (exist (port_space, "file"), 0);
%! unwind_protect_cleanup
%!   restore_callers_settings (callers);
%! end_unwind_protect

%!testif ; isunix () && ! ismac ()  # a pending pulse keeps the driver loaded, and the next call still switches
%! callers = callers_settings ();
%! first_space = [tempname() ".ports"];
%! fid = fopen (first_space, "w"); fwrite (fid, zeros (65536, 1, "uint8")); fclose (fid);
%! unwind_protect
%!   setenv ("PORTIO_DEVICE", first_space);
%!   global IO_LIB
%!   IO_LIB = lptDriverLibrary ();
%!   lptStrobe (888, 5, 1000);
%!   port_space = lptSimulatedPorts ();
%!   lptHold (889, 9);
%!   assert (simulated_byte (port_space, 889), 9);
%!   assert (simulated_byte (first_space, 889), 0);
%! unwind_protect_cleanup
%!   clear lptStrobe  # ends the pulse and lets the driver go
%!   restore_callers_settings (callers);
%!   unlink (first_space);
%! end_unwind_protect

%!error <the only command is "off"> lptSimulatedPorts ("of")
%!error <called with too many inputs> lptSimulatedPorts ("off", 1)
