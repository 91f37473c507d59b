% end_port_simulation (saved)  Puts back what lptSimulatedPorts changed.
%
% Runs from the cleanup object that lptSimulatedPorts keeps, so also from
% clear all and at exit: it raises nothing and prints nothing.

function end_port_simulation (saved)
  if (saved.io_lib_was_global)
    global IO_LIB
    IO_LIB = saved.io_lib;
  else
    clear -global IO_LIB
  end
  % The driver treats an empty PORTIO_DEVICE as an absent one.
  if (isempty (saved.device))
    unsetenv ("PORTIO_DEVICE");
  else
    setenv ("PORTIO_DEVICE", saved.device);
  end
  unlink (saved.port_space);  % no warning if the user deleted it first
end
