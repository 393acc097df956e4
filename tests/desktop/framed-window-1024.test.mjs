// The framed window at text scale 2 on a 1024 by 768 screen (framed-window.mjs).
import {framedWindowFits} from './framed-window.mjs';

framedWindowFits({width: 1024, height: 768});
