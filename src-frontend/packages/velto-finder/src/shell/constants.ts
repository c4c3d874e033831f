export const APP_NAME = 'VELTO Finder'
export const MAIN_WINDOW_LABEL = 'main'
export const SETTINGS_FILE = 'settings.json'
