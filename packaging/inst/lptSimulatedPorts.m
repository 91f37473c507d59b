% lptSimulatedPorts  Let the port modules work on a file instead of real ports.
%
%   session = lptSimulatedPorts ()
%   [session, port_space] = lptSimulatedPorts ()
%
%   Creates PORT_SPACE, a temporary 64 KiB file of zeros whose byte at offset
%   A stands for port A, points the package's port driver library at it (the
%   environment variable PORTIO_DEVICE) and sets the global IO_LIB to that
%   library (lptDriverLibrary). Scripts then run without the hardware, or the
%   rights that real ports need. Clearing SESSION, or leaving the function that
%   holds it, restores IO_LIB and PORTIO_DEVICE and deletes the file, so keep
%   SESSION for as long as the simulation should last:
%
%       session = lptSimulatedPorts ();
%       lptHold (888, 3);
%       lptSense (888)          % 3
%       clear session           % real ports again
%
%   The driver reads PORTIO_DEVICE when it is loaded, which every port call
%   does unless a pending lptStrobe pulse holds it: start and end the
%   simulation with no pulse pending. Linux only, like the driver library.
%
%   See also lptDriverLibrary, lptHold, lptSense, lptStrobe.

function [session, port_space] = lptSimulatedPorts ()
  driver = lptDriverLibrary ();  % first, so that a missing driver changes nothing
  was_global = any (strcmp (who ("global"), "IO_LIB"));
  global IO_LIB
  previous_io_lib = IO_LIB;
  previous_device = getenv ("PORTIO_DEVICE");

  port_space = [tempname() ".ports"];
  fid = fopen (port_space, "w");
  fwrite (fid, zeros (65536, 1, "uint8"));
  fclose (fid);
  IO_LIB = driver;
  setenv ("PORTIO_DEVICE", port_space);
  session = onCleanup (@() restore (was_global, previous_io_lib, previous_device, port_space));
end

function restore (was_global, io_lib, device, port_space)
  if (was_global)
    global IO_LIB
    IO_LIB = io_lib;
  else
    clear -global IO_LIB
  end
  % The driver treats an empty PORTIO_DEVICE as an absent one.
  if (isempty (device))
    unsetenv ("PORTIO_DEVICE");
  else
    setenv ("PORTIO_DEVICE", device);
  end
  delete (port_space);
end

%!testif ; isunix () && ! ismac ()  # a zeroed port space while it lasts, everything as before after
%! callers_device = getenv ("PORTIO_DEVICE");
%! callers_io_lib_was_global = any (strcmp (who ("global"), "IO_LIB"));
%! global IO_LIB
%! callers_io_lib = IO_LIB;
%! unwind_protect
%!   for io_lib_before = {"kept", []}  # [] for: no global IO_LIB at all
%!     if (ischar (io_lib_before{1}))
%!       global IO_LIB
%!       IO_LIB = io_lib_before{1};
%!     else
%!       clear -global IO_LIB
%!     end
%!     setenv ("PORTIO_DEVICE", "/device/before");
%!     [session, port_space] = lptSimulatedPorts ();
%!     global IO_LIB
%!     assert (IO_LIB, lptDriverLibrary ());
%!     assert (getenv ("PORTIO_DEVICE"), port_space);
%!     fid = fopen (port_space, "r"); bytes = fread (fid, Inf, "uint8"); fclose (fid);
%!     assert (bytes, zeros (65536, 1));
%!     clear session IO_LIB
%!     assert (any (strcmp (who ("global"), "IO_LIB")), ischar (io_lib_before{1}));
%!     global IO_LIB
%!     assert (IO_LIB, io_lib_before{1});
%!     assert (getenv ("PORTIO_DEVICE"), "/device/before");
%!     assert (exist (port_space, "file"), 0);
%!   end
%! unwind_protect_cleanup
%!   global IO_LIB
%!   IO_LIB = callers_io_lib;
%!   if (! callers_io_lib_was_global)
%!     clear -global IO_LIB
%!   end
%!   setenv ("PORTIO_DEVICE", callers_device);
%! end_unwind_protect
