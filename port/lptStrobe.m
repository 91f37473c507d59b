% lptStrobe  Send a pulse (event trigger) on an I/O port.
%
%   lptStrobe(address, value)
%   lptStrobe(address, value, duration)
%   lptStrobe(address, value, duration, delay)
%
%   Writes the byte VALUE to the port ADDRESS and, DURATION milliseconds later
%   (default 10), writes 0 again, unless lptStrobe has written another value
%   to any port in the meantime. With DELAY (milliseconds, default 0) the value
%   is written DELAY ms after the call. The call returns at once: a background
%   thread ends the pulse. A pulse is never shorter than DURATION.
%
%   ADDRESS is truncated toward zero and kept to 16 bits, VALUE to 8 bits
%   (300 gives 44, -1 gives 255). Negative durations and delays count as 0.
%
%   The global variable IO_LIB names the port driver library:
%       global IO_LIB
%       IO_LIB = '/path/to/libportio.so';
%       lptStrobe(888, 255)        % 10 ms trigger of 255 on port 888
%
%   Clearing the module (clear lptStrobe, clear mex, exit) waits for pending
%   pulses to end.
%
%   See also lptHold, lptSense.
