// One group of the text-fit tests (text-fit-cases.mjs), run as a CTest entry of its own.
import {phoneScreens} from './text-fit-cases.mjs';

phoneScreens('en');
