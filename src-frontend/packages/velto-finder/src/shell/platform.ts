import { osPlatform } from '../bridge'

// False, not a guess, when the shell gave no platform name.
export const isMacOS = (): boolean => osPlatform() === 'macos'
export const isLinux = (): boolean => osPlatform() === 'linux'
